/*
 * Seals a small secret and opens it again. The sealed form is the magic, the nonce, the encrypted
 * text and the tag, joined without separators and cut apart by their fixed sizes. Both directions
 * get the key through UserKey, which checks the folder before ReadKey checks the file; sealing may
 * create a missing key, opening may not. The associated data is authenticated but not stored, so
 * both sides must build exactly the same text.
 */
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "core/base/random.h"
#include "core/base/text.h"
#include "platform/appdata.h"
#include "platform/fd.h"
#include "platform/make_dirs.h"
#include "platform/os_error.h"
#include "platform/secret.h"

namespace vornak {
namespace {

constexpr std::string_view kMagic = "VNK1";
// With the 4-byte magic these fix the layout: 10 bytes of plain text become 4 + 12 + 10 + 16 = 42.
constexpr size_t kKeyBytes = 32, kNonceBytes = 12, kTagBytes = 16;
// The description Windows keeps beside the data; here it is authenticated with the user id.
constexpr std::string_view kDescription = "Vornak Ostrel";

struct CipherDeleter {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Cipher = std::unique_ptr<EVP_CIPHER_CTX, CipherDeleter>;

// For user 1000 this is the description, a line break and "uid=1000". Any change to the text makes
// everything sealed earlier fail to open.
std::string AssociatedData() {
  return std::string(kDescription) + Sprintf("\nuid=%u", static_cast<unsigned>(geteuid()));
}

// The folder must be a real directory of this user's, not a link someone else placed.
Status CheckFolder(const std::filesystem::path& dir, bool create) {
  if (create) (void)MakeDirs(dir, 0700);
  struct stat st {};
  // lstat looks at the name itself, so a link to a folder fails the directory test below. It also
  // reports a folder that MakeDirs could not make.
  if (lstat(dir.c_str(), &st) != 0) return Fail("cannot use " + dir.string() + ": " + ErrnoText(errno));
  if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid())
    return Fail(dir.string() + " does not belong to this user");
  return {};
}

Result<std::string> ReadKey(const std::filesystem::path& path) {
  UniqueFd f(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!f) return Fail(Error(ErrnoText(errno)));
  struct stat st {};
  // Asked of the open descriptor, so the checks hold for the very file that is read, even if the
  // name is replaced meanwhile.
  if (fstat(f.get(), &st) != 0) return Fail(ErrnoText(errno));
  // Any right for group or others refuses the key: 0644 & 077 leaves 044.
  if (!S_ISREG(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0 ||
      st.st_size != static_cast<off_t>(kKeyBytes)) {
    return Fail("the key file " + path.string() + " is not this user's private key");
  }
  std::string key(kKeyBytes, '\0');
  if (read(f.get(), key.data(), kKeyBytes) != static_cast<ssize_t>(kKeyBytes))
    return Fail("cannot read the key file");
  return key;
}

// Writes a new random key under a temporary name and links it into place, so two programs
// starting at once end up with the same key (the loser reads the winner's).
Status CreateKey(const std::filesystem::path& path) {
  std::filesystem::path tmp = path;
  tmp += "." + RandomURLSafe(6) + ".tmp";
  std::string key(kKeyBytes, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), kKeyBytes) != 1)
    return Fail("no random source");
  {
    UniqueFd f(open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!f) return Fail("cannot create the key file: " + ErrnoText(errno));
    // The key is flushed before it gets its final name, so another program that finds the name
    // finds all 32 bytes.
    bool ok = write(f.get(), key.data(), kKeyBytes) == static_cast<ssize_t>(kKeyBytes) && fsync(f.get()) == 0;
    if (!ok) {
      unlink(tmp.c_str());
      return Fail("cannot write the key file");
    }
  }
  // link fails when the name exists, where rename would replace a key that may already have sealed
  // something.
  int linked = link(tmp.c_str(), path.c_str());
  // Saved first, as unlink may change errno.
  int err = errno;
  unlink(tmp.c_str());
  if (linked != 0 && err != EEXIST) return Fail("cannot store the key file: " + ErrnoText(err));
  return {};
}

// The user's key; made on first use when `create` is set.
Result<std::string> UserKey(bool create) {
  std::filesystem::path root = VornakDataRoot();
  if (create) {
    (void)MakeDirs(root.parent_path(), 0777);
  }
  if (auto s = CheckFolder(root, create); !s) return Fail(s.error());
  std::filesystem::path path = root / "session.key";
  struct stat st {};
  // Only a missing file leads to a new key. One with the wrong owner, mode or size stays for
  // ReadKey to refuse, since replacing it would make older sealed data unreadable.
  if (create && lstat(path.c_str(), &st) != 0 && errno == ENOENT) {
    if (auto s = CreateKey(path); !s) return Fail(s.error());
  }
  return ReadKey(path);
}

// The overloads keep inputs read-only: a view gives a const pointer, a non-const string a writable
// one for output.
const unsigned char* Bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }
unsigned char* Bytes(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

}  // namespace

Result<std::string> Protect(std::string_view plain) {
  if (plain.empty()) return std::string();
  auto key = UserKey(true);
  if (!key) return Fail(Wrap(key.error(), "could not protect the saved session"));
  std::string nonce(kNonceBytes, '\0');
  // GCM must not see the same nonce twice under one key, so each call draws a new one and stores
  // it with the data.
  if (RAND_bytes(Bytes(nonce), kNonceBytes) != 1)
    return Fail("could not protect the saved session: no random source");
  std::string aad = AssociatedData();

  Cipher c(EVP_CIPHER_CTX_new());
  std::string out = std::string(kMagic) + nonce;
  std::string body(plain.size(), '\0'), tag(kTagBytes, '\0');
  int n = 0, fin = 0;
  // The order matters: the associated data goes in first, with a null output, then the text, and
  // the tag exists only after the final step.
  bool ok = c && EVP_EncryptInit_ex(c.get(), EVP_aes_256_gcm(), nullptr, Bytes(*key), Bytes(nonce)) == 1 &&
            EVP_EncryptUpdate(c.get(), nullptr, &n, Bytes(aad), static_cast<int>(aad.size())) == 1 &&
            EVP_EncryptUpdate(c.get(), Bytes(body), &n, Bytes(plain), static_cast<int>(plain.size())) == 1 &&
            EVP_EncryptFinal_ex(c.get(), Bytes(body) + n, &fin) == 1 &&
            EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, tag.data()) == 1;
  if (!ok) return Fail("could not protect the saved session: encryption failed");
  body.resize(static_cast<size_t>(n + fin));
  return out + body + tag;
}

Result<std::string> Unprotect(std::string_view sealed) {
  if (sealed.empty()) return std::string();
  // The shortest accepted form is 4 + 12 + 16 = 32 bytes, with an empty body. This check keeps the
  // subtractions below from wrapping.
  if (sealed.size() < kMagic.size() + kNonceBytes + kTagBytes || !sealed.starts_with(kMagic)) {
    return Fail("the saved session is not in a known form");
  }
  // Without a stored key the data cannot be opened, and a new one would not help, so none is made.
  auto key = UserKey(false);
  if (!key) return Fail(Wrap(key.error(), "could not read the saved session"));
  std::string_view nonce = sealed.substr(kMagic.size(), kNonceBytes);
  std::string_view body =
      sealed.substr(kMagic.size() + kNonceBytes, sealed.size() - kMagic.size() - kNonceBytes - kTagBytes);
  std::string tag(sealed.substr(sealed.size() - kTagBytes));
  std::string aad = AssociatedData();

  Cipher c(EVP_CIPHER_CTX_new());
  std::string plain(body.size(), '\0');
  int n = 0, fin = 0;
  // The tag must be set before the final step, which compares it. Until that succeeds the
  // decrypted bytes are unproven and must not be returned.
  bool ok = c && EVP_DecryptInit_ex(c.get(), EVP_aes_256_gcm(), nullptr, Bytes(*key), Bytes(nonce)) == 1 &&
            EVP_DecryptUpdate(c.get(), nullptr, &n, Bytes(aad), static_cast<int>(aad.size())) == 1 &&
            EVP_DecryptUpdate(c.get(), Bytes(plain), &n, Bytes(body), static_cast<int>(body.size())) == 1 &&
            EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, Bytes(tag)) == 1 &&
            EVP_DecryptFinal_ex(c.get(), Bytes(plain) + n, &fin) == 1;
  if (!ok) return Fail("the saved session belongs to another user or was changed");
  plain.resize(static_cast<size_t>(n + fin));
  return plain;
}

}  // namespace vornak

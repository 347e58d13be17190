/*
 * Turns bytes into Base64 text and draws random bytes from OpenSSL. Both Base64 forms share one
 * encoder and differ in the last two alphabet characters and in padding; RandomURLSafe feeds
 * RandomBytes through the unpadded form.
 */
#include "core/base/random.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <cstdlib>

namespace vornak {

namespace {
std::string Encode(std::string_view in, const char* alphabet, bool pad) {
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    uint32_t v = uint32_t(uint8_t(in[i])) << 16 | uint32_t(uint8_t(in[i + 1])) << 8 | uint8_t(in[i + 2]);
    out += alphabet[v >> 18 & 63];
    out += alphabet[v >> 12 & 63];
    out += alphabet[v >> 6 & 63];
    out += alphabet[v & 63];
  }
  // One or two bytes can be left. One gives two characters and two give three, the missing low
  // bits being zero: "f" becomes "Zg", then "==" if padded.
  size_t rest = in.size() - i;
  if (rest > 0) {
    uint32_t v = uint32_t(uint8_t(in[i])) << 16 | (rest == 2 ? uint32_t(uint8_t(in[i + 1])) << 8 : 0);
    out += alphabet[v >> 18 & 63];
    out += alphabet[v >> 12 & 63];
    if (rest == 2) out += alphabet[v >> 6 & 63];
    if (pad) out.append(rest == 1 ? "==" : "=");
  }
  return out;
}
}  // namespace

std::string Base64URL(std::string_view bytes) {
  return Encode(bytes, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_", false);
}

std::string Base64(std::string_view bytes) {
  return Encode(bytes, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/", true);
}

std::string RandomBytes(size_t n) {
  std::string buf(n, '\0');
  // No entropy: nothing safe to do.
  if (n > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(buf.data()), int(n)) != 1) std::abort();
  return buf;
}

bool ConstantTimeEqual(std::string_view a, std::string_view b) {
  // The sizes must match first, since CRYPTO_memcmp reads a.size() bytes from both.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string RandomURLSafe(size_t n) { return Base64URL(RandomBytes(n)); }

}  // namespace vornak

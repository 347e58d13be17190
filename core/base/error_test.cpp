/*
 * Checks that wrapping changes an error's text without losing what it is: identity and payload
 * must be found at any depth, and the text must read from the outermost context inwards. Results
 * of WrapAs and MarkAs are wrapped once more, so the lookup has to walk the chain and not just
 * look at the first node. The last test covers Result and ErrorText.
 */
#include "core/base/error.h"

#include <gtest/gtest.h>

namespace vornak {
namespace {

const Error ErrTest = NewSentinel("sign in to Vornak first");

TEST(Error, WrapKeepsTextAndIdentity) {
  Error once = Wrap(ErrTest, "could not load productions");
  Error twice = Wrap(once, "start");
  EXPECT_EQ(twice.Message(), "start: could not load productions: sign in to Vornak first");
  EXPECT_TRUE(Is(twice, ErrTest));
  EXPECT_TRUE(Is(ErrTest, ErrTest));
  ASSERT_NE(twice.Cause(), nullptr);
  EXPECT_EQ(twice.Cause()->Message(), once.Message());
}

TEST(Error, IdentityIsNotText) {
  Error same_text("sign in to Vornak first");
  EXPECT_FALSE(Is(same_text, ErrTest));
  EXPECT_FALSE(Is(ErrTest, same_text));  // a plain error is no sentinel
  // The text is the same, but the node is its own, so the identity address differs.
  Error other = NewSentinel("sign in to Vornak first");
  EXPECT_FALSE(Is(Wrap(ErrTest, "x"), other));
}

TEST(Error, WrapAsGivesTheSentinelsIdentityAndKeepsTheCause) {
  const Error cause = Wrap(ErrTest, "timeout");
  const Error other = NewSentinel("could not reach Vornak");
  Error e = Wrap(WrapAs(cause, other), "start");
  EXPECT_EQ(e.Message(), "start: could not reach Vornak: timeout: sign in to Vornak first");
  EXPECT_TRUE(Is(e, other));
  EXPECT_TRUE(Is(e, ErrTest));  // the cause's own identity survives
  // A plain error passed as the sentinel has no identity to lend, so the result gains none.
  EXPECT_FALSE(Is(WrapAs(Error("x"), Error("plain")), other));
}

TEST(Error, MarkAsKeepsTheCausesTextAndPayload) {
  struct Code : ErrorDetail {
    int code = 7;
  };
  const Error cause("the service is down for maintenance", std::make_shared<Code>());
  const Error failed = NewSentinel("the service failed");
  Error e = Wrap(MarkAs(cause, failed), "start");
  EXPECT_EQ(e.Message(), "start: the service is down for maintenance");
  EXPECT_TRUE(Is(e, failed));
  // MarkAs does not copy the payload to its own node; As finds it on the third one: Wrap's node,
  // the marked node, then the cause.
  ASSERT_NE(As<Code>(e), nullptr);
  EXPECT_EQ(As<Code>(e)->code, 7);
  EXPECT_FALSE(Is(cause, failed));
}

TEST(Error, CauseInsideText) {
  // This constructor keeps the text as given, so the cause's message appears once, where the
  // caller placed it.
  Error e("could not read \"a.mov\": " + ErrTest.Message() + " (retrying)", ErrTest);
  EXPECT_TRUE(Is(e, ErrTest));
  EXPECT_EQ(e.Message(), "could not read \"a.mov\": sign in to Vornak first (retrying)");
}

struct StatusDetail : ErrorDetail {
  explicit StatusDetail(int s) : status(s) {}
  int status;
};

TEST(Error, DetailFoundThroughWrapping) {
  Error e("Vornak returned HTTP 404", std::make_shared<StatusDetail>(404));
  Error wrapped = Wrap(Wrap(e, "could not load folders"), "start");
  ASSERT_NE(As<StatusDetail>(wrapped), nullptr);
  EXPECT_EQ(As<StatusDetail>(wrapped)->status, 404);
  EXPECT_EQ(wrapped.Message(), "start: could not load folders: Vornak returned HTTP 404");
  // No node here carries a payload, so the walk ends without a match and gives nullptr.
  EXPECT_EQ(As<StatusDetail>(ErrTest), nullptr);
  EXPECT_EQ(As<StatusDetail>(Error("plain")), nullptr);
}

TEST(Error, ResultCarriesError) {
  auto f = [](bool ok) -> Result<int> {
    if (!ok) return Fail("no");
    return 7;
  };
  EXPECT_EQ(f(true).value(), 7);
  EXPECT_EQ(ErrorText(f(false)), "no");
  EXPECT_EQ(ErrorText(f(true)), "");
}

}  // namespace
}  // namespace vornak

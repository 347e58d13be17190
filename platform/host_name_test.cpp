#include "platform/host_name.h"

#include <gtest/gtest.h>
#include <sys/utsname.h>

namespace vornak {
namespace {

// The name the kernel holds for this machine, whole: the sign-in names the device with it.
TEST(HostName, IsTheMachinesName) {
  utsname uts{};
  ASSERT_EQ(::uname(&uts), 0);
  ASSERT_NE(uts.nodename[0], '\0');
  EXPECT_EQ(HostName(), uts.nodename);
}

}  // namespace
}  // namespace vornak

// The hint for a tty that may not be opened: a group is named only where
// joining it would give read and write access.
#include <gtest/gtest.h>

#include "tty_reason.h"

namespace {

using flashdl::comm::DeviceOwner;
using flashdl::comm::permission_reason;

// Three things rule the group hint out: group bits short of read and write (0640, 0620), a caller
// who owns the device, and a caller already in its group. The text then falls back to owner, group
// and mode.
TEST(PermissionReason, NamesTheGroupOnlyWhereItsBitsWouldGrantTheAccess)
{
    // Matches the owner in the 0060 case: the kernel checks an owner against the owner bits alone,
    // so joining "dialout" would not help.
    const uid_t me = 1000;
    // Group 24 is here for the "cdrom" case, where membership is already held and something else
    // must be refusing.
    const std::vector<gid_t> mine = {1000, 24};  // the user's own group and "cdrom"
    const std::string join = "the user may need to be in the group \"dialout\", which owns the device";
    struct Case {
        const char *what;
        // Numeric owner and group, the mode with its file type, then both names. 020000 marks a
        // character device; the text keeps the low twelve bits as four octal digits, so 024600
        // reads 4600.
        DeviceOwner dev;
        std::string reason;
    } cases[] = {
        {"the usual serial port", {0, 20, 020660, "root", "dialout"}, join},
        {"group may read and write, others nothing", {0, 20, 020060, "root", "dialout"}, join},
        {"the group may only read", {0, 20, 020640, "root", "dialout"},
         "the device is owned by \"root\", group \"dialout\", mode 0640"},
        {"the group may only write", {0, 20, 020620, "root", "dialout"},
         "the device is owned by \"root\", group \"dialout\", mode 0620"},
        {"a mode-000 pty of root's", {0, 0, 020000, "root", "root"},
         "the device is owned by \"root\", group \"root\", mode 0000"},
        {"owned by the user, owner bits closed", {me, 20, 020060, "me", "dialout"},
         "the device is owned by \"me\", group \"dialout\", mode 0060"},
        {"already in the group", {0, 24, 020660, "root", "cdrom"},
         "the device is owned by \"root\", group \"cdrom\", mode 0660"},
        {"an unnamed owner and group", {4242, 4343, 020600, "4242", "4343"},
         "the device is owned by \"4242\", group \"4343\", mode 0600"},
        {"set-id bits are part of the mode", {0, 0, 024600, "root", "root"},
         "the device is owned by \"root\", group \"root\", mode 4600"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(permission_reason(c.dev, me, mine), c.reason) << c.what;
}

}  // namespace

#include "platform/priority.h"

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace quorvane::platform {

namespace {

constexpr unsigned kRight = CAP_SYS_NICE;

bool capabilities(__user_cap_header_struct& head, __user_cap_data_struct (&data)[_LINUX_CAPABILITY_U32S_3]) {
    head = {_LINUX_CAPABILITY_VERSION_3, 0};
    return syscall(SYS_capget, &head, data) == 0;
}

}  // namespace

bool forgo_realtime_priority() {
    __user_cap_header_struct head{};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (!capabilities(head, data)) return false;
    const unsigned word = CAP_TO_INDEX(kRight);
    const unsigned bit = CAP_TO_MASK(kRight);
    const bool held = (data[word].permitted & bit) != 0;
    const bool bounded = prctl(PR_CAPBSET_READ, kRight, 0, 0, 0) == 1;
    if (!held && !bounded) return true;
    bool ok = true;
    // Out of the bounding set first: it needs CAP_SETPCAP, which a process that
    // holds CAP_SYS_NICE as root also holds. A process that merely may not drop it
    // still gives up its own right below.
    if (bounded && prctl(PR_CAPBSET_DROP, kRight, 0, 0, 0) != 0 && held) ok = false;
    prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_LOWER, kRight, 0, 0);
    if (held) {
        data[word].effective &= ~bit;
        data[word].permitted &= ~bit;
        data[word].inheritable &= ~bit;
        if (syscall(SYS_capset, &head, data) != 0) ok = false;
    }
    return ok;
}

}  // namespace quorvane::platform

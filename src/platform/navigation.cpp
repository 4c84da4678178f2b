/*
 * Tests the address in order, blob: first, and refuses whatever no test accepts.
 */
#include "platform/navigation.h"

#include "platform/acl.h"
#include "platform/context.h"
#include "platform/download.h"

namespace quorvane::platform {

Navigation judge_navigation(std::string_view uri, bool new_window, bool link_click) {
    if (uri.substr(0, 5) == "blob:") return download_allowed(uri) ? Navigation::Download : Navigation::Refuse;
    std::string_view origin = kAppOrigin;
    // kAppOrigin ends in a slash, so a longer host name that begins alike does not match.
    bool own = uri.substr(0, origin.size()) == origin;
    bool blank = uri == "about:blank" || uri == "about:srcdoc";
    // An own address asking for a new window falls through to the tests below.
    if (!new_window && (own || blank)) return Navigation::Allow;
    // The same schemes the opener's scope grants: http, https, mailto, tel.
    if (link_click && opener_scope_allows(uri)) return Navigation::OpenOutside;
    return Navigation::Refuse;
}

}  // namespace quorvane::platform

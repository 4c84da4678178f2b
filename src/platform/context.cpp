/*
 * Fills the context from constants alone, so calls share no state; window fields not set here,
 * such as `centered`, keep the defaults of WindowConfig.
 */
#include "platform/context.h"

#include "base/app_paths.h"

namespace quorvane::platform {

AppContext build_context() {
    AppContext c;
    c.product_name = "quorvane";
    c.identifier = kAppIdentifier;
    c.version = QUORVANE_VERSION;
    c.package = PackageInfo{"quorvane", QUORVANE_VERSION, "Orin", "経営のクォルヴェイン（quorvane）"};
    c.window.label = "main";
    c.window.title = "AI-Orin＆経営アプリ";
    c.window.width = 1280;
    c.window.height = 800;
    c.window.content = "index.html";
    return c;
}

}  // namespace quorvane::platform

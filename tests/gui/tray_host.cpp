// A tray host for the GUI tests, as a desktop's panel brings one: the
// session's StatusNotifierWatcher (org.kde.StatusNotifierWatcher on
// /StatusNotifierWatcher) with one host registered. Items that register are
// listed and told as "item <service>" lines; "watching" is printed once the
// name is owned. It ends on SIGTERM or SIGINT, and with 1 when the name cannot
// be had.
//   quorvane_tray_host
#include <gio/gio.h>
#include <glib-unix.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// GDBus checks incoming calls against this description, so on_call can count on one string
// argument. on_bus exports interfaces[0], so the watcher must stay the first interface here.
constexpr const char* kIntrospection = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

// Handed to the callbacks as their user data. It lives on main's stack, which is enough because
// the loop that runs them ends before main returns.
struct Host {
    GMainLoop* loop = nullptr;
    GDBusNodeInfo* node = nullptr;
    std::vector<std::string> items;
    // The exit code. A failing callback sets it to 1 before quitting the loop; a signal leaves it
    // at 0.
    int status = 0;
};

// Answers both register methods. A host registration changes nothing and just gets the empty
// reply.
void on_call(GDBusConnection* bus, const gchar* sender, const gchar* path, const gchar* interface,
             const gchar* method, GVariant* args, GDBusMethodInvocation* call, gpointer data) {
    auto* host = static_cast<Host*>(data);
    const gchar* service = nullptr;
    // "&s" lends a pointer into args without copying, so there is nothing to free, and the text is
    // copied into a std::string before it is kept.
    g_variant_get(args, "(&s)", &service);
    // From sender ":1.42" the path "/Item" becomes ":1.42/Item", while a bus name such as
    // "org.example.Item" is kept as given.
    if (std::string(method) == "RegisterStatusNotifierItem") {
        // An item names its object path, or its bus name; the sender completes either.
        std::string item = service && service[0] == '/' ? std::string(sender) + service : std::string(service);
        host->items.push_back(item);
        std::printf("item %s\n", item.c_str());
        // Output to a pipe is held in a buffer, so without the flush a waiting test would not see
        // the line.
        std::fflush(stdout);
        g_dbus_connection_emit_signal(bus, nullptr, path, interface, "StatusNotifierItemRegistered",
                                      g_variant_new("(s)", item.c_str()), nullptr);
    }
    // The reply uses up the invocation, so call must not be touched afterwards. Without a reply
    // the caller would wait until its timeout.
    g_dbus_method_invocation_return_value(call, nullptr);
}

// Whatever is not one of the two named properties gets the item list. A property added to the XML
// needs its own branch here.
GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError**,
                 gpointer data) {
    auto* host = static_cast<Host*>(data);
    std::string name = property;
    if (name == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
    if (name == "ProtocolVersion") return g_variant_new_int32(0);
    GVariantBuilder items;
    // Naming the type up front lets an empty list still come out as a valid "as" value.
    g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
    for (const auto& item : host->items) g_variant_builder_add(&items, "s", item.c_str());
    return g_variant_builder_end(&items);
}

// GDBus calls this once connected but before it asks for the name, so the object is already there
// when others see the name appear.
void on_bus(GDBusConnection* bus, const gchar*, gpointer data) {
    auto* host = static_cast<Host*>(data);
    static const GDBusInterfaceVTable vtable = {on_call, on_get, nullptr, {}};
    GError* error = nullptr;
    if (!g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", host->node->interfaces[0], &vtable, host,
                                           nullptr, &error)) {
        std::fprintf(stderr, "cannot export the watcher: %s\n", error ? error->message : "?");
        if (error) g_error_free(error);
        host->status = 1;
        g_main_loop_quit(host->loop);
    }
}

void on_name(GDBusConnection* bus, const gchar*, gpointer) {
    std::printf("watching\n");
    std::fflush(stdout);
    g_dbus_connection_emit_signal(bus, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                  "StatusNotifierHostRegistered", nullptr, nullptr);
}

// Also called when the session bus cannot be reached or another process already owns the name.
// Quitting here avoids waiting in the queue for it.
void on_name_lost(GDBusConnection*, const gchar*, gpointer data) {
    auto* host = static_cast<Host*>(data);
    std::fprintf(stderr, "no org.kde.StatusNotifierWatcher on the session bus\n");
    host->status = 1;
    g_main_loop_quit(host->loop);
}

// GLib runs this from the main loop and not inside the signal handler, so quitting the loop here
// is allowed.
gboolean on_signal(gpointer data) {
    g_main_loop_quit(static_cast<Host*>(data)->loop);
    return G_SOURCE_REMOVE;
}

}  // namespace

int main() {
    Host host;
    host.loop = g_main_loop_new(nullptr, FALSE);
    host.node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    g_unix_signal_add(SIGTERM, on_signal, &host);
    g_unix_signal_add(SIGINT, on_signal, &host);
    // Returns at once; the three callbacks come later, while the loop runs.
    guint owner = g_bus_own_name(G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
                                 on_bus, on_name, on_name_lost, &host, nullptr);
    g_main_loop_run(host.loop);
    // The name is given up first, then the node and the loop that the callbacks used are released.
    g_bus_unown_name(owner);
    g_dbus_node_info_unref(host.node);
    g_main_loop_unref(host.loop);
    return host.status;
}

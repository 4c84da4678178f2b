// A small X client for the GUI tests: finds the application's windows by
// title and does to them what a window manager or the user would.
//   quorvane_xwin find TITLE                 ids of the top-level windows with that title
//   quorvane_xwin state ID                   viewable | unviewable | unmapped
//   quorvane_xwin geometry ID                x y width height (root coordinates)
//   quorvane_xwin moveresize ID X Y W H
//   quorvane_xwin close ID                   a WM_DELETE_WINDOW request, as the close button sends
//   quorvane_xwin icon ID                    width x height of each image in _NET_WM_ICON
//   quorvane_xwin shot ID FILE               what the window shows, as an 8-bit RGB PNG
//   quorvane_xwin watch-away ID SECONDS      how the window goes away, as a window manager sees
//                                            it: prints "watching" once it listens, then
//                                            "iconic" for a request to minimise it (ICCCM
//                                            WM_CHANGE_STATE to the root window), which it
//                                            carries out as a window manager does (the window
//                                            unmapped, WM_STATE iconic), or "hidden" when the
//                                            program unmaps the window itself; ends with 0, or
//                                            with 1 when neither came within SECONDS. The test
//                                            display runs no window manager of its own.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <sys/select.h>
#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string window_title(Display* d, Window w) {
    Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    Atom net_name = XInternAtom(d, "_NET_WM_NAME", False);
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char* data = nullptr;
    std::string title;
    if (XGetWindowProperty(d, w, net_name, 0, 1024, False, utf8, &type, &format, &n, &after, &data) == Success &&
        data) {
        title.assign(reinterpret_cast<char*>(data), n);
        XFree(data);
    }
    return title;
}

void collect(Display* d, Window w, const std::string& title, std::vector<Window>& out) {
    if (window_title(d, w) == title) out.push_back(w);
    Window root, parent, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(d, w, &root, &parent, &children, &n)) return;
    for (unsigned int i = 0; i < n; ++i) collect(d, children[i], title, out);
    if (children) XFree(children);
}

Window parse_id(const char* s) { return static_cast<Window>(std::strtoul(s, nullptr, 0)); }

void put_u32(std::string& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xff));
}

void put_chunk(std::string& out, const char* kind, const std::string& body) {
    put_u32(out, static_cast<uint32_t>(body.size()));
    std::string typed = std::string(kind, 4) + body;
    out += typed;
    put_u32(out, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(typed.data()), typed.size())));
}

// The window's pixels as a PNG file (filter 0 on every row), from a visual
// of 8 bits a colour, as the test display's.
bool write_png(Display* d, Window w, int width, int height, const char* file) {
    XImage* img = XGetImage(d, w, 0, 0, width, height, AllPlanes, ZPixmap);
    if (!img) return false;
    std::string raw;
    raw.reserve(static_cast<size_t>(height) * (width * 3 + 1));
    for (int y = 0; y < height; ++y) {
        raw.push_back(0);
        for (int x = 0; x < width; ++x) {
            unsigned long p = XGetPixel(img, x, y);
            for (unsigned long mask : {img->red_mask, img->green_mask, img->blue_mask})
                raw.push_back(static_cast<char>((p & mask) >> __builtin_ctzl(mask)));
        }
    }
    XDestroyImage(img);
    uLongf packed_size = compressBound(raw.size());
    std::string packed(packed_size, '\0');
    if (compress(reinterpret_cast<Bytef*>(packed.data()), &packed_size, reinterpret_cast<const Bytef*>(raw.data()),
                 raw.size()) != Z_OK)
        return false;
    packed.resize(packed_size);
    std::string head;
    put_u32(head, static_cast<uint32_t>(width));
    put_u32(head, static_cast<uint32_t>(height));
    head += std::string("\x08\x02\x00\x00\x00", 5);
    std::string png = "\x89PNG\r\n\x1a\n";
    put_chunk(png, "IHDR", head);
    put_chunk(png, "IDAT", packed);
    put_chunk(png, "IEND", "");
    FILE* f = std::fopen(file, "wb");
    if (!f) return false;
    bool ok = std::fwrite(png.data(), 1, png.size(), f) == png.size();
    return std::fclose(f) == 0 && ok;
}

constexpr long kIconicState = 3;  // ICCCM

// Waits for the window to go away: minimised on request (carried out as a window manager
// would), or hidden by the program.
int watch_away(Display* d, Window w, int seconds) {
    Window root = DefaultRootWindow(d);
    XSelectInput(d, root, SubstructureNotifyMask);
    XSync(d, False);
    std::printf("watching\n");
    std::fflush(stdout);
    Atom change_state = XInternAtom(d, "WM_CHANGE_STATE", False);
    Atom wm_state_atom = XInternAtom(d, "WM_STATE", False);
    const int fd = ConnectionNumber(d);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        while (XPending(d)) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type == UnmapNotify && e.xunmap.window == w) {
                std::printf("hidden\n");
                return 0;
            }
            if (e.type != ClientMessage || e.xclient.window != w || e.xclient.message_type != change_state ||
                e.xclient.data.l[0] != kIconicState)
                continue;
            XUnmapWindow(d, w);
            long state[2] = {kIconicState, static_cast<long>(None)};
            XChangeProperty(d, w, wm_state_atom, wm_state_atom, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(state), 2);
            XSync(d, False);
            std::printf("iconic\n");
            return 0;
        }
        fd_set in;
        FD_ZERO(&in);
        FD_SET(fd, &in);
        timeval step{0, 100'000};
        select(fd + 1, &in, nullptr, nullptr, &step);
    }
    return 1;
}

int usage() {
    std::fprintf(stderr, "usage: quorvane_xwin find TITLE | state ID | geometry ID | moveresize ID X Y W H | close ID | icon ID | "
                 "shot ID FILE | watch-away ID SECONDS\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return usage();
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        std::fprintf(stderr, "no display\n");
        return 1;
    }
    std::string cmd = argv[1];
    if (cmd == "find") {
        std::vector<Window> found;
        collect(d, DefaultRootWindow(d), argv[2], found);
        for (Window w : found) std::printf("0x%lx\n", w);
        return found.empty() ? 1 : 0;
    }
    Window w = parse_id(argv[2]);
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, w, &a)) return 1;
    if (cmd == "state") {
        const char* s = a.map_state == IsViewable ? "viewable" : a.map_state == IsUnviewable ? "unviewable" : "unmapped";
        std::printf("%s\n", s);
        return 0;
    }
    if (cmd == "geometry") {
        int x = 0, y = 0;
        Window child;
        XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child);
        std::printf("%d %d %d %d\n", x, y, a.width, a.height);
        return 0;
    }
    if (cmd == "moveresize" && argc == 7) {
        XMoveResizeWindow(d, w, std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]), std::atoi(argv[6]));
        XSync(d, False);
        return 0;
    }
    if (cmd == "icon") {
        Atom type;
        int format;
        unsigned long n = 0, after;
        unsigned char* data = nullptr;
        Atom icon = XInternAtom(d, "_NET_WM_ICON", False);
        if (XGetWindowProperty(d, w, icon, 0, 1 << 20, False, XA_CARDINAL, &type, &format, &n, &after, &data) !=
                Success || !data)
            return 1;
        const long* v = reinterpret_cast<const long*>(data);  // 32-bit items arrive as longs
        for (unsigned long i = 0; i + 1 < n;) {
            unsigned long side_w = v[i], side_h = v[i + 1];
            std::printf("%lux%lu\n", side_w, side_h);
            i += 2 + side_w * side_h;
        }
        XFree(data);
        return 0;
    }
    if (cmd == "watch-away" && argc == 4) return watch_away(d, w, std::atoi(argv[3]));
    if (cmd == "shot" && argc == 4) return write_png(d, w, a.width, a.height, argv[3]) ? 0 : 1;
    if (cmd == "close") {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
        e.xclient.data.l[1] = CurrentTime;
        XSendEvent(d, w, False, NoEventMask, &e);
        XSync(d, False);
        return 0;
    }
    return usage();
}

#include "platform/download_saving.h"

#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/download.h"
#include "platform/window_host.h"

namespace quorvane::platform {

namespace {

// One file the page offered, being saved: the name the page suggested and the file claimed for it.
struct SavingDownload {
    WindowHost* host;
    std::string suggested;
    std::string path;
    bool failed = false;
};

constexpr const char* kSavingKey = "quorvane-saving";

// The user's download folder (XDG), else the home folder.
std::filesystem::path download_folder() {
    const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    if (dir && *dir) return dir;
    return g_get_home_dir();
}

}  // namespace

// The C callbacks of the downloads. None of them lets an exception out.
struct DownloadCallbacks {
    // Downloads: only those of this window's page from its own origin go ahead; each is saved in
    // the download folder under a fresh name, and the page is told where it went or why not.
    static void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer self) {
        auto* h = static_cast<WindowHost*>(self);
        const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
        if (!h->view() || webkit_download_get_web_view(download) != h->view() || !download_allowed(uri ? uri : "")) {
            webkit_download_cancel(download);
            return;
        }
        g_object_set_data_full(G_OBJECT(download), kSavingKey, new SavingDownload{h, {}, {}},
                               [](gpointer p) { delete static_cast<SavingDownload*>(p); });
        g_signal_connect(download, "decide-destination", G_CALLBACK(on_download_destination), nullptr);
        g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), nullptr);
        g_signal_connect(download, "finished", G_CALLBACK(on_download_finished), nullptr);
    }

    static SavingDownload* saving(WebKitDownload* download) {
        return static_cast<SavingDownload*>(g_object_get_data(G_OBJECT(download), kSavingKey));
    }

    static gboolean on_download_destination(WebKitDownload* download, gchar* suggested, gpointer) {
        SavingDownload* s = saving(download);
        if (!s) return FALSE;
        s->suggested = suggested ? suggested : "";
        auto path = claim_download_path(download_folder(), download_file_name(s->suggested));
        if (!path) {
            s->failed = true;
            s->host->emit("download://failed", {{"name", s->suggested}, {"error", path.error()}});
            webkit_download_cancel(download);
            return TRUE;
        }
        s->path = path->string();
        gchar* file_uri = g_filename_to_uri(s->path.c_str(), nullptr, nullptr);
        // the file was claimed empty just now: writing over it replaces nothing of the user's
        webkit_download_set_allow_overwrite(download, TRUE);
        webkit_download_set_destination(download, file_uri ? file_uri : "");
        g_free(file_uri);
        return TRUE;
    }

    static void on_download_failed(WebKitDownload* download, GError* error, gpointer) {
        SavingDownload* s = saving(download);
        if (!s || s->failed) return;
        s->failed = true;
        if (!s->path.empty()) ::unlink(s->path.c_str());
        std::string why = error ? error->message : "";
        s->host->emit("download://failed",
                      {{"name", s->suggested},
                       {"error", "保存できませんでした（" + why + "）。もう一度押してみてください。"}});
    }

    static void on_download_finished(WebKitDownload* download, gpointer) {
        SavingDownload* s = saving(download);
        if (!s || s->failed) return;
        s->host->emit("download://saved", {{"name", s->suggested}, {"path", s->path}});
    }
};

void save_downloads(WebKitWebContext* web, WindowHost& host) {
    g_signal_connect(web, "download-started", G_CALLBACK(DownloadCallbacks::on_download_started), &host);
}

}  // namespace quorvane::platform

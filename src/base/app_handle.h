// What a command may ask of the running application: the seam between the
// commands and whichever host runs them (the window, or the headless test
// driver). Nothing here knows GTK.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace quorvane {

class AppHandle {
public:
    virtual ~AppHandle() = default;

    // Opens an address with the system's default handler, never through a
    // shell. Answers an error text when the handler could not be started or
    // answered that it opened nothing (its exit status). It waits for that
    // answer, so it is never called on the window's thread.
    virtual std::optional<std::string> open_url(const std::string& url) = 0;

    // Sends an event to the page ("update://phase", …).
    virtual void emit(const std::string& event, const nlohmann::json& payload) = 0;

    // The configured application identifier (com.orin.quorvane).
    virtual std::string identifier() const = 0;

    // The folder of resources shipped beside the program (the sample
    // database), when there is one.
    virtual std::optional<std::filesystem::path> resource_dir() const = 0;

    // Ends the program and starts it again (after an update).
    virtual void restart() = 0;
};

}  // namespace quorvane

// An application handle for tests: records every address it is asked to
// open and every event sent, and fails the opener on request.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/app_handle.h"
#include "base/app_paths.h"

namespace quorvane::testing {

class FakeApp : public AppHandle {
public:
    std::string id = kAppIdentifier;
    std::optional<std::string> open_failure;  // the opener's error, when set
    std::optional<std::filesystem::path> resources;

    std::optional<std::string> open_url(const std::string& url) override {
        std::lock_guard<std::mutex> lock(mu_);
        opened_.push_back(url);
        return open_failure;
    }
    void emit(const std::string& event, const nlohmann::json& payload) override {
        std::lock_guard<std::mutex> lock(mu_);
        events_.emplace_back(event, payload);
        sent_.notify_all();
    }
    std::string identifier() const override { return id; }
    std::optional<std::filesystem::path> resource_dir() const override { return resources; }
    void restart() override {
        std::lock_guard<std::mutex> lock(mu_);
        ++restarts_;
    }

    std::vector<std::string> opened() const {
        std::lock_guard<std::mutex> lock(mu_);
        return opened_;
    }
    std::vector<std::pair<std::string, nlohmann::json>> events() const {
        std::lock_guard<std::mutex> lock(mu_);
        return events_;
    }
    // Waits until an event of that name whose payload `wanted` accepts has
    // been sent; false when `limit` passes first.
    bool wait_for_event(const std::string& event, const std::function<bool(const nlohmann::json&)>& wanted,
                        std::chrono::seconds limit) const {
        std::unique_lock<std::mutex> lock(mu_);
        return sent_.wait_for(lock, limit, [&] {
            for (const auto& [name, payload] : events_)
                if (name == event && wanted(payload)) return true;
            return false;
        });
    }
    int restarts() const {
        std::lock_guard<std::mutex> lock(mu_);
        return restarts_;
    }

private:
    mutable std::mutex mu_;
    mutable std::condition_variable sent_;
    std::vector<std::string> opened_;
    std::vector<std::pair<std::string, nlohmann::json>> events_;
    int restarts_ = 0;
};

}  // namespace quorvane::testing

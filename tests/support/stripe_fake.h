// A fake Stripe on 127.0.0.1 (reached through QUORVANE_STRIPE_URL) inside
// a temporary home with the secret store and a complete database set up.
// Lists are served the way the service pages them: `starting_after` names
// the last id of the previous page, `has_more` tells whether one follows; a
// `charge` parameter keeps the items of that charge. The refunds and disputes
// lists are empty until a test fills them.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/app_state.h"
#include "base/sqlite.h"
#include "support/fake_http.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"

namespace quorvane::testing {

inline constexpr const char* kTestStripeKey = "sk_test_51Hq2wXyZaBcDeFgHiJkLmNoP";

class FakeStripe {
public:
    FakeStripe();
    FakeStripe(const FakeStripe&) = delete;
    FakeStripe& operator=(const FakeStripe&) = delete;

    // Serves `path` as a paged list of these pages (arrays of objects).
    void list(const std::string& path, std::vector<nlohmann::json> pages);
    // Answers every request to `path` with this status and body.
    void reply(const std::string& path, int status, std::string body);

    void store_key(const std::string& key = kTestStripeKey);

    FakeHttpServer& server() { return server_; }
    AppState state() const { return AppState{home_.db_path()}; }
    // A connection to the database (every schema step has run once).
    Db open() const;

private:
    TempHome home_;
    ScopedEnv env_;
    FakeHttpServer server_;
};

}  // namespace quorvane::testing

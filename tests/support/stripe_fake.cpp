/*
 * Serves canned Stripe answers from a local HTTP server and prepares the state its client needs.
 * The constructor points the environment at the server, sets the credential path and opens the
 * application database once, then registers empty refunds and disputes lists. A test replaces or
 * adds answers by path through list or reply, and calls store_key and open for the stored key and
 * a database connection. Setup that fails throws, so a test doesn't go on with half of it.
 */
#include "support/stripe_fake.h"

#include <stdexcept>

#include "base/db.h"
#include "base/secret_store.h"

namespace quorvane::testing {

FakeStripe::FakeStripe() {
    env_.set("USER", "tester").unset("QUORVANE_SEAL_SALT").set("QUORVANE_STRIPE_URL", server_.base_url() + "/");
    init_cred_path((home_.config_dir() / "credentials.json").string());
    if (!open_app_db(state())) throw std::runtime_error("fake stripe: no database");
    // An account without refunds or disputes.
    list("/v1/refunds", {});
    list("/v1/disputes", {});
}

namespace {

// The id of the charge a refund or a dispute names, expanded or not.
std::string charge_of(const nlohmann::json& item) {
    auto it = item.find("charge");
    if (it == item.end()) return "";
    if (it->is_string()) return it->get<std::string>();
    if (it->is_object()) return it->value("id", "");
    return "";
}

}  // namespace

void FakeStripe::list(const std::string& path, std::vector<nlohmann::json> pages) {
    server_.on(path, [pages](const httplib::Request& req, httplib::Response& res) {
        size_t index = 0;
        if (req.has_param("starting_after")) {
            const std::string cursor = req.get_param_value("starting_after");
            // A cursor that matches no page end starts past the last page and gets empty data, not
            // the first page again.
            index = pages.size();
            // The last page's own end is left out. With pages [a, b] and [c], cursor b gives index
            // 1, while cursor c keeps index 2 and gets an empty list with has_more false.
            for (size_t i = 0; i + 1 < pages.size(); ++i)
                if (!pages[i].empty() && pages[i].back().value("id", "") == cursor) index = i + 1;
        }
        nlohmann::json data = index < pages.size() ? pages[index] : nlohmann::json::array();
        // The service's `charge` filter of the refunds and disputes lists.
        if (req.has_param("charge")) {
            const std::string charge = req.get_param_value("charge");
            nlohmann::json kept = nlohmann::json::array();
            for (const auto& item : data)
                if (charge_of(item) == charge) kept.push_back(item);
            data = std::move(kept);
        }
        // has_more counts pages before the charge filter, so a page whose items were all filtered
        // out can still announce another.
        nlohmann::json body = {{"object", "list"}, {"data", data}, {"has_more", index + 1 < pages.size()}};
        res.set_content(body.dump(), "application/json");
    });
}

void FakeStripe::reply(const std::string& path, int status, std::string body) {
    server_.on(path, [status, body](const httplib::Request&, httplib::Response& res) {
        res.status = status;
        res.set_content(body, "application/json");
    });
}

void FakeStripe::store_key(const std::string& key) {
    if (!store_secret(kSecretStripeSecretKey, key)) throw std::runtime_error("fake stripe: key not stored");
}

Db FakeStripe::open() const {
    auto db = open_db(home_.db_path());
    if (!db) throw std::runtime_error("fake stripe: database not opened");
    return std::move(*db);
}

}  // namespace quorvane::testing

#include "sanbo/sources.h"

#include <mutex>

namespace quorvane::sanbo {

namespace {
std::mutex g_mu;
ContextSources g_sources;
}  // namespace

void install_context_sources(ContextSources sources) {
    std::lock_guard<std::mutex> lock(g_mu);
    g_sources = std::move(sources);
}

ContextSources context_sources() {
    std::lock_guard<std::mutex> lock(g_mu);
    return g_sources;
}

}  // namespace quorvane::sanbo

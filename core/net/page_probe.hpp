#pragma once
// A detection run's candidates probed together, for the crawl that found them.

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "core/net/page.hpp"

namespace sm::page {

// Every candidate probed, at most probes_at_once at a time, until all are
// done or the phase's limit passes; the finds in candidate order.
rt::Async<std::vector<std::pair<std::size_t, ProbeResult>>> probe_all(
    net::ClientHandle client, std::shared_ptr<const std::vector<Candidate>> list);

}  // namespace sm::page

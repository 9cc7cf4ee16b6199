// The parsing half of the profile-training workload: representative model generations streamed
// through every output parser (the streaming filter in its Vesper, RAG, multi-hop, search-query
// and stop-sequence set-ups, the JSON-action, flat ruvo and nested ruvo tool-call parsers) and the
// vision parser, so that the profile reflects how a serving stack drives them.
#pragma once

namespace lumira::pgo {

// Runs the whole parsing workload `rounds` times. Never prints and never aborts: results, failed
// parses included, are only consumed so that no call is optimized away. Each round takes well
// under a second.
void train_parsing(int rounds);

}  // namespace lumira::pgo

// The filter's result records across the C boundary: converting a FilterAggregatedResult into a
// CFilterAggregatedResult tree, releasing such a tree, the fault net of the two filter calls, and
// reading a CFilterCitation given as input (the citations of chat messages).
#pragma once

#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "ffi/lumira.h"
#include "parsing/types.h"

namespace lumira::ffi {

// An internal fault raised inside the C layer. Unlike what(), the message may hold any byte.
class Fault : public std::exception {
 public:
  explicit Fault(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& message() const { return message_; }

 private:
  std::string message_;
};

// The label that opens the error text of a caught fault.
inline constexpr std::string_view kFaultLabel = "internal error";

// Converts `result` into a new record tree owned by the caller (released by free_aggregated).
// Throws Fault("result contained null bytes") before allocating anything when a text of the
// result holds a NUL byte, since such a text cannot become a C string.
CFilterAggregatedResult* to_c_aggregated(const parsing::FilterAggregatedResult& result);

// Releases a record tree made by to_c_aggregated. NULL does nothing.
void free_aggregated(CFilterAggregatedResult* result);

// A new envelope holding `result`, or holding the error text "<label>: <message>" (with "unknown
// error" for an empty message, and "error message contained null bytes" for one holding a NUL).
CFilterResult* result_envelope(CFilterAggregatedResult* result);
CFilterResult* fault_envelope(std::string_view message);

// Runs `produce` (which returns a FilterAggregatedResult) and converts its result, catching every
// fault from the call into the parser to the allocation of the envelope. Exhausted memory is not
// a fault: it ends the process, like everywhere else in the C interface.
template <class Produce>
CFilterResult* run_guarded(Produce&& produce) noexcept {
  try {
    return result_envelope(to_c_aggregated(std::forward<Produce>(produce)()));
  } catch (const std::bad_alloc&) {
    std::terminate();
  } catch (const Fault& fault) {
    return fault_envelope(fault.message());
  } catch (const std::exception& fault) {
    return fault_envelope(fault.what());
  } catch (...) {
    return fault_envelope({});
  }
}

// Reads a citation given as input: NULL text is "", NULL sources (or count 0) is no source, a
// source's NULL indices pointer is no index whatever its count; document ids stay empty.
FilterCitation read_citation(const CFilterCitation& citation);

}  // namespace lumira::ffi

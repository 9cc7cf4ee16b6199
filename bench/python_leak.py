"""Memory over a million writes: the process must stay flat.

Streams generations with reasoning, citations (with document ids) and a tool call through vsp5
filters, a new filter per generation, reading every attribute of every result, for a million
writes in all. Prints the resident memory and the number of GC-tracked objects after a warm-up
and at the end, and the growth between them.

    /usr/bin/python3 bench/python_leak.py
    pypy3 bench/python_leak.py
"""

import gc
import os
import platform
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.environ.get("LUMIRA_PYTHON_DIR", os.path.join(HERE, "..", "build", "python")))

import tavrin_lumira as tl  # noqa: E402

WRITES = int(os.environ.get("LUMIRA_LEAK_WRITES", 1_000_000))
GENERATION = [
    "<|START_THINKING|>", "Let", " me", " look", " <qv>this</qv: 0:[0]>", " up", "<|END_THINKING|>",
    '<ruvo:tool_calls><ruvo:tool_call id="c1" name="search">', '<ruvo:value name="query">', "cats",
    "</ruvo:value></ruvo:tool_call></ruvo:tool_calls>",
    "<|START_RESPONSE|>", "Cats", " are", " <qv>great</qv: 0:[0]>", " pets", ".", "<|END_RESPONSE|>",
]
OPTIONS = (
    tl.PyFilterOptions()
    .vsp5()
    .stream_processed_params()
    .with_message_history(messages=[{"role": "chatbot", "tool_calls": []}], documents=[{"id": "doc"}])
)


def read(result):
    result.content, result.reasoning
    for call in result.tool_calls:
        call.index, call.id, call.name, call.arguments
        for param in call.processed_params:
            param.name, param.value_delta
    for citation in result.citations:
        citation.start_index, citation.end_index, citation.text, citation.is_thinking
        for source in citation.sources:
            source.tool_call_index, source.tool_result_indices, source.document_ids
    for query in result.search_queries:
        query.index, query.text


def run(writes):
    done = 0
    while done < writes:
        f = tl.PyFilter(OPTIONS)
        for piece in GENERATION:
            read(f.write_decoded(piece))
        read(f.flush_partials())
        done += len(GENERATION)
    return done


def rss_kib():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE") // 1024


def measure(warm_up, work, headline):
    """Runs `warm_up`, then `work` (which returns what a line of `headline` says was done), and
    prints the resident memory and GC-tracked objects after each and their growth."""
    warm_up()
    gc.collect()
    rss0, objects0 = rss_kib(), len(gc.get_objects())
    done = work()
    gc.collect()
    rss1, objects1 = rss_kib(), len(gc.get_objects())
    name = f"{platform.python_implementation()} {platform.python_version()}"
    print(f"{name}: {headline(done)}")
    print(f"{name}: resident memory {rss0} KiB -> {rss1} KiB (growth {rss1 - rss0} KiB)")
    print(f"{name}: GC-tracked objects {objects0} -> {objects1} (growth {objects1 - objects0})")


def main():
    # The warm-up fills allocator pools, loads lazy classes and lets a JIT settle.
    measure(lambda: run(100_000), lambda: run(WRITES), lambda done: f"{done} writes, every result read")


if __name__ == "__main__":
    main()

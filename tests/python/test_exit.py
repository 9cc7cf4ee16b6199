"""The interpreter's exit while daemon threads are inside the module's calls: the process ends with
the interpreter's own status, as it does when the threads run pure Python. The moment the exit
meets each thread differs from run to run, so the program runs several times."""

import subprocess
import sys

import pytest

# Six threads render a 3,000-message request (the lock given up for most of each call); one reads
# its request through a mapping that gives the lock up, so the exit may meet it inside the read;
# one streams through a filter and one parses vision output (the lock held throughout). The main
# thread returns while they run.
PROGRAM = r"""
import collections.abc, threading, time
import tavrin_lumira as tl

def message(i):
    return {"role": "user" if i % 2 == 0 else "chatbot", "content": [{"type": "text", "text": "message %d" % i}]}

class Pausing(collections.abc.Mapping):
    def __init__(self, data):
        self.data = data
    def __getitem__(self, key):
        return self.data[key]
    def __len__(self):
        return len(self.data)
    def __iter__(self):
        return iter(self.data)
    def items(self):
        time.sleep(0)
        return self.data.items()

def loop(call, *args, pause=False):
    def run():
        while True:
            call(*args)
            if pause:  # PyPy rarely takes the lock from a thread that holds it throughout
                time.sleep(0)
    threading.Thread(target=run, daemon=True).start()

request = {"messages": [message(i) for i in range(3000)]}
for _ in range(6):
    loop(tl.render_vsp4, request)
loop(tl.render_vsp4, {"messages": [Pausing(message(i)) for i in range(100)]})
answer = "<|START_RESPONSE|>Hello <qv>world</qv: 0:[0]><|END_RESPONSE|>"
loop(lambda: tl.PyFilter(tl.PyFilterOptions().vsp5()).process_full_text(answer), pause=True)
loop(tl.parse_vision_generation, "[visual_element]\ntype: table\nbbox: 0,0,10,10\n[/visual_element]\nHi", pause=True)
time.sleep(0.05)
"""


@pytest.mark.parametrize("run", range(8))
def test_exit_while_daemon_threads_call_the_module(run):
    # Generous: PyPy may keep the main thread from the lock for seconds.
    done = subprocess.run([sys.executable, "-c", PROGRAM], capture_output=True, timeout=300)
    assert done.returncode == 0, done.stderr.decode(errors="replace")[-2000:]

"""The pacer of the simulator's streams: one thread runs the steps of every
paced stream of a service (the playbacks of a device, the RTP tracks of an
RTSP service) at their times. A step sends what is due and returns when the
next one is (None: the stream is done). A thread per stream would be
hundreds of Python threads waking many times a second, which on a loaded
machine take the interpreter from the threads that answer requests.

It stands alone: the RTSP dialect, which imports nothing else of the
simulator, shares it with the private protocol's families."""

import heapq
import threading
import time

# How far a paced stream may fall behind its schedule before it stops
# trying to catch up and goes on from now (seconds).
CATCH_UP_LIMIT = 0.2


class Pacer:
    def __init__(self):
        self.cond = threading.Condition()
        self.heap = []
        self.order = 0
        self.thread = None

    def add(self, due, step):
        with self.cond:
            self.order += 1
            heapq.heappush(self.heap, (due, self.order, step))
            if self.thread is None:
                self.thread = threading.Thread(target=self.run, daemon=True)
                self.thread.start()
            self.cond.notify()

    def run(self):
        while True:
            with self.cond:
                if not self.heap:
                    self.thread = None  # the next stream starts another
                    return
                due, _, step = self.heap[0]
                wait = due - time.monotonic()
                if wait > 0:
                    self.cond.wait(wait)
                    continue
                heapq.heappop(self.heap)
            try:
                nxt = step()
            except Exception:  # a broken stream ends, the others go on
                nxt = None
            if nxt is not None:
                with self.cond:
                    self.order += 1
                    heapq.heappush(self.heap, (nxt, self.order, step))

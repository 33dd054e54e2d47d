"""What the figure benchmarks share: a sink that takes every drawing call, and best-of-N timing
with the peak traced memory of one more call."""
import time
import tracemalloc


class Sink:
    """Accepts every drawing call, keeps the images handed to imshow, the y values of plot and
    the heights of bar and barh: the objects themselves, so that keeping them costs nothing."""

    def __init__(self):
        self.images, self.curves, self.bars = [], [], []

    def __getattr__(self, name):
        return self

    def __getitem__(self, key):
        return self

    def __iter__(self):
        return iter(())

    def __call__(self, *args, **kwargs):
        return self

    def imshow(self, image, **kwargs):
        self.images.append(image)
        return self

    def plot(self, x, y, *args, **kwargs):
        self.curves.append(y)
        return self

    def bar(self, x, height, *args, **kwargs):
        self.bars.append(height)
        return self

    def barh(self, y, width, *args, **kwargs):
        self.bars.append(width)
        return self


def best_and_peak(fn, repeats):
    """(best seconds of `repeats` calls, peak traced bytes of one more call)."""
    times = []
    for _ in range(repeats):
        t0 = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t0)
    tracemalloc.start()
    fn()
    peak = tracemalloc.get_traced_memory()[1]
    tracemalloc.stop()
    return min(times), peak

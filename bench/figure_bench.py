"""What the figure benchmarks share: a sink that takes every drawing call, and the numpy steps of
the density panels and of the two-feature region map."""

import numpy as np
import scipy.stats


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


def numpy_region_map(
    ax_main, c1, c2, regions, grid, background, LinearSegmentedColormap, colormaps, **label_style
):
    """The region map with masks: one `ix_` block per region, the second interval closed at the
    local top of the first interval's rows. Draws the image and labels; returns the extent."""
    img = background + np.zeros((grid, grid))
    extent = [np.min(c1), np.max(c1), np.min(c2), np.max(c2)]
    x1 = np.linspace(extent[0], extent[1], grid)
    x2 = np.linspace(extent[2], extent[3], grid)
    for idx, item in enumerate(regions):
        if item["ub1"] == np.max(c1):
            loc1 = np.where((x1 >= item["lb1"]) & (x1 <= item["ub1"]))[0]
            loc11 = np.where((c1 >= item["lb1"]) & (c1 <= item["ub1"]))[0]
        else:
            loc1 = np.where((x1 >= item["lb1"]) & (x1 < item["ub1"]))[0]
            loc11 = np.where((c1 >= item["lb1"]) & (c1 < item["ub1"]))[0]
        top = np.max(c2[loc11]) if loc11.size else np.max(c2)
        if item["ub2"] == top:
            loc2 = np.where((x2 >= item["lb2"]) & (x2 <= item["ub2"]))[0]
        else:
            loc2 = np.where((x2 >= item["lb2"]) & (x2 < item["ub2"]))[0]
        img[np.ix_(loc1, loc2)] = idx % 5 + 1
        ax_main.annotate(
            str(idx),
            ((np.mean(loc1) - 0.010 * grid) / grid, (np.mean(loc2) - 0.015 * grid) / grid),
            xycoords="axes fraction",
            **label_style,
        )
    five = list(colormaps["Dark2"].colors)[:5]
    cmap = LinearSegmentedColormap.from_list("Dark2withWhite", [(1, 1, 1)] + five, N=6, gamma=1)
    ax_main.imshow(
        img.T[::-1],
        interpolation="nearest",
        cmap=cmap,
        vmin=-1,
        vmax=6,
        aspect="auto",
        extent=extent,
    )
    return extent


def numpy_density_panel(ax, col, flags, cap, horizontal, **overlay_style):
    """A density panel with masks and library calls: bins from `np.unique` capped at `cap`, the
    density bars outlined in black, then the flagged share's bars drawn with `overlay_style`."""
    k = len(np.unique(col))
    k = k if k < cap else cap
    density, bins = np.histogram(col, bins=k, density=True)
    xint = ((np.array(bins[1:]) + np.array(bins[:-1])) / 2).reshape([-1])
    width = bins[1] - bins[0]
    bar = ax.barh if horizontal else ax.bar
    size = "height" if horizontal else "width"
    bar(xint, density, **{size: width}, color="#c0dbec", edgecolor="black")
    stats = scipy.stats.binned_statistic(col.ravel(), flags, statistic="mean", bins=bins)
    bar(xint, density * stats.statistic, **{size: width}, color="#69a5cf", **overlay_style)

#!/usr/bin/env python3
"""Capture sharpening against scikit-image's Richardson-Lucy on its sample photos.

Each photo is blurred by a Gaussian of sigma 1 px in linear light (as a lens blurs) and stored as
an 8-bit PNG; lutlook-batch --sharpen AMOUNT,1 is run over a range of amounts, and the PSNR
against the sharp original is set beside that of 20 iterations of scikit-image's
richardson_lucy with the true blur (on the same linear-light picture, each channel). Prints
name: value lines.
    bench/detail.py BUILD_DIR
"""
import os
import subprocess
import sys
import tempfile

import numpy as np
from skimage import data, io, restoration
from skimage.filters import gaussian
from skimage.metrics import peak_signal_noise_ratio as psnr


def to_linear(v):
    return np.where(v <= 0.04045, v / 12.92, ((v + 0.055) / 1.055) ** 2.4)


def to_srgb(l):
    l = np.clip(l, 0, 1)
    return np.where(l <= 0.0031308, l * 12.92, 1.055 * l ** (1 / 2.4) - 0.055)


def psf(sigma):
    r = int(np.ceil(4 * sigma))
    x = np.arange(-r, r + 1)
    g = np.exp(-0.5 * (x / sigma) ** 2)
    k = np.outer(g, g)
    return k / k.sum()


def score(sharp, got):
    return psnr(sharp, got, data_range=1)


def main():
    build = sys.argv[1]
    # Where the blur was: in linear light (as a lens blurs), or on the encoded values.
    space = os.environ.get("SPACE", "linear")
    batch = os.path.join(build, "tools", "lutlook-batch")
    amounts = [int(a) for a in os.environ.get("AMOUNTS", "20,40,60,80,100").split(",")]
    work = tempfile.mkdtemp()
    for name in ("astronaut", "chelsea", "coffee"):
        sharp = getattr(data, name)()[..., :3].astype(np.float64) / 255
        there, back = (to_linear, to_srgb) if space == "linear" else (lambda v: v, lambda v: v)
        blurred = back(gaussian(there(sharp), sigma=1, channel_axis=-1, mode="reflect"))
        blurred8 = np.round(blurred * 255).astype(np.uint8)
        src = os.path.join(work, f"{name}.png")
        io.imsave(src, blurred8, check_contrast=False)
        base = score(sharp, blurred8 / 255)
        # Its picture padded by reflection (its own convolution pads with black), then cut.
        pad = 16
        seen = np.pad(there(blurred8 / 255), ((pad, pad), (pad, pad), (0, 0)), mode="reflect")
        rl = np.stack([restoration.richardson_lucy(seen[..., c], psf(1), num_iter=20, clip=True)
                       for c in range(3)], axis=-1)[pad:-pad, pad:-pad]
        rl_gain = score(sharp, np.round(back(rl) * 255) / 255) - base
        best = (-99, 0)
        for a in amounts:
            out = os.path.join(work, f"{name}-{a}.png")
            subprocess.run([batch, "--look", "original", "--sharpen", f"{a}", "--sharpen-radius", "1",
                            "--force", "-o", out, src], check=True)
            got = io.imread(out)[..., :3] / 255
            gain = score(sharp, got) - base
            print(f"sharpen_{name}_{a}_gain_db: {gain:.2f}")
            best = max(best, (gain, a))
        print(f"[{space}] sharpen_{name}_best_gain_db: {best[0]:.2f} (amount {best[1]})")
        print(f"[{space}] rl20_{name}_gain_db: {rl_gain:.2f}")
        print(f"[{space}] sharpen_{name}_vs_rl_db: {best[0] - rl_gain:+.2f}")


if __name__ == "__main__":
    main()

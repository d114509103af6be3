#!/usr/bin/env python3
"""Capture sharpening and noise reduction against scikit-image on its sample photos.

Each photo is blurred by a Gaussian of sigma 1 px in linear light (as a lens blurs) and stored as
an 8-bit PNG; lutlook-batch --sharpen AMOUNT,1 is run over a range of amounts, and the PSNR
against the sharp original is set beside that of 20 iterations of scikit-image's
richardson_lucy with the true blur (on the same picture, each channel). Then each photo with
Gaussian noise of sigma 10 levels a channel (8-bit PNG): lutlook-batch --denoise N,N over a
range of amounts against scikit-image's denoise_nl_means (fast mode, h = 0.8 sigma, patch 5,
distance 6), PSNR and SSIM. Prints name: value lines.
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
from skimage.metrics import structural_similarity as ssim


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
    space = os.environ.get("SPACE", "encoded")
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


def noise(build):
    batch = os.path.join(build, "tools", "lutlook-batch")
    amounts = [int(a) for a in os.environ.get("NOISE_AMOUNTS", "30,40,50,60").split(",")]
    work = tempfile.mkdtemp()
    sigma = 10 / 255
    rng = np.random.default_rng(7)
    for name in ("astronaut", "chelsea", "coffee"):
        clean = getattr(data, name)()[..., :3].astype(np.float64) / 255
        noisy8 = np.round(np.clip(clean + rng.normal(0, sigma, clean.shape), 0, 1) * 255).astype(np.uint8)
        src = os.path.join(work, f"{name}.png")
        io.imsave(src, noisy8, check_contrast=False)
        noisy = noisy8 / 255
        base = score(clean, noisy)
        nlm = restoration.denoise_nl_means(noisy, h=0.8 * sigma, sigma=sigma, fast_mode=True,
                                           patch_size=5, patch_distance=6, channel_axis=-1)
        nlm8 = np.round(np.clip(nlm, 0, 1) * 255) / 255
        nlm_gain = score(clean, nlm8) - base
        nlm_ssim = ssim(clean, nlm8, channel_axis=-1, data_range=1)
        best = (-99, 0, 0)
        for a in amounts:
            out = os.path.join(work, f"{name}-{a}.png")
            subprocess.run([batch, "--look", "original", "--denoise", f"{a},{a}", "--force", "-o",
                            out, src], check=True)
            got = io.imread(out)[..., :3] / 255
            gain = score(clean, got) - base
            similar = ssim(clean, got, channel_axis=-1, data_range=1)
            print(f"denoise_{name}_{a}_gain_db: {gain:.2f} (SSIM {similar:.4f})")
            best = max(best, (gain, a, similar))
        print(f"denoise_{name}_best_gain_db: {best[0]:.2f} (amount {best[1]}, SSIM {best[2]:.4f})")
        print(f"nlm_{name}_gain_db: {nlm_gain:.2f} (SSIM {nlm_ssim:.4f})")
        print(f"denoise_{name}_vs_nlm_db: {best[0] - nlm_gain:+.2f}")


if __name__ == "__main__":
    if os.environ.get("ONLY") != "noise":
        main()
    if os.environ.get("ONLY") != "sharpen":
        noise(sys.argv[1])

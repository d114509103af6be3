#!/usr/bin/env python3
"""The whole colour edit as a look other programs apply: lutlook-batch's --export-look of a
colour edit (exposure, white balance, contrast, highlights, shadows, vibrance, saturation, then
the chrome look at 80 %) as a 129-point .cube and a level-16 Hald image, applied by FFmpeg's
`lut3d` (trilinear) and `haldclut` to scikit-image's real photos, against lutlook-batch's own
render of the same edit. Per channel in 8-bit levels: the mean difference and the 99.9th
percentile, over all photos.

    bench/ffmpeg_edit.py BUILD_DIR
"""
import os
import subprocess
import sys
import tempfile

import numpy as np
from skimage import data, io

EDIT = ["--exposure", "0.4", "--temperature", "15", "--tint", "-5", "--contrast", "20",
        "--highlights", "-30", "--shadows", "25", "--vibrance", "30", "--saturation", "15",
        "--look", "chrome", "--strength", "80"]


def main():
    batch = os.path.join(sys.argv[1], "tools", "lutlook-batch")
    photos = {"astronaut": data.astronaut(), "coffee": data.coffee(), "chelsea": data.chelsea(),
              "rocket": data.rocket(), "hubble": data.hubble_deep_field()}
    with tempfile.TemporaryDirectory() as work:
        def path(name):
            return os.path.join(work, name)

        subprocess.run([batch, *EDIT, "--export-look", path("edit.cube"), "--cube-size", "129"],
                       check=True, stderr=subprocess.DEVNULL)
        subprocess.run([batch, *EDIT, "--export-look", path("edit.png"), "--hald-level", "16"],
                       check=True, stderr=subprocess.DEVNULL)
        diffs = {"lut3d": [], "haldclut": []}
        for name, pixels in photos.items():
            io.imsave(path(name + ".png"), pixels, check_contrast=False)
            ours = path(name + "-ours.png")
            subprocess.run([batch, *EDIT, "--force", "-o", ours, path(name + ".png")], check=True)
            runs = {
                "lut3d": ["-i", path(name + ".png"), "-vf",
                          f"lut3d=file={path('edit.cube')}:interp=trilinear"],
                "haldclut": ["-i", path(name + ".png"), "-i", path("edit.png"), "-filter_complex",
                             "[0][1]haldclut=interp=trilinear"],
            }
            for kind, arguments in runs.items():
                theirs = path(f"{name}-{kind}.png")
                subprocess.run(["ffmpeg", "-loglevel", "error", "-y", *arguments,
                                "-pix_fmt", "rgb24", theirs], check=True)
                a = io.imread(ours)[..., :3].astype(np.int32)
                b = io.imread(theirs)[..., :3].astype(np.int32)
                diffs[kind].append(np.abs(a - b).ravel())
        for kind, parts in diffs.items():
            d = np.concatenate(parts)
            print(f"{kind}: mean {d.mean():.3f} level, 99.9th percentile {np.percentile(d, 99.9):.0f},"
                  f" worst {d.max()}")
            print(f"ffmpeg_{kind}_edit_mean: {d.mean():.3f}")
            print(f"ffmpeg_{kind}_edit_p999: {np.percentile(d, 99.9):.0f}")


if __name__ == "__main__":
    main()

#!/usr/bin/python3
# Learned looks judged on photos their examples never showed. Four looks of the kinds film looks
# are made of, made by ImageMagick (not by lutlook): a faded look (lifted blacks, less
# saturation, an S-curve, cooler blues), a teal-and-orange colour matrix with more saturation, a
# sepia (the classic matrix) and a warm film of per-channel gammas. Each is put on one of scikit-image's real photos
# and learned from that pair with `lutlook-batch --learn`; the learned .cube is then put on each
# other photo (`--lut`) and held against ImageMagick's own look on it, CIEDE2000 by
# scikit-image (an independent reference). Then the same from two examples, and from an AFTER
# saved as a half-size JPEG.
#
#   bench/learn_quality.py path/to/lutlook-batch
#
# Prints learn_other_mean_de (over looks, examples and other photos), learn_other_worst_de
# (the worst look x photo), learn_two_examples_gain (two examples' mean against the better of
# the two alone), learn_halfjpeg_other_mean_de and learn_example_de (on the example itself).
import itertools
import os
import subprocess
import sys
import tempfile

import numpy as np
from skimage import color, data, io

BATCH = sys.argv[1]
PHOTOS = {
    "astronaut": data.astronaut(),
    "chelsea": data.chelsea(),
    "coffee": data.coffee(),
    "rocket": data.rocket(),
    "motorcycle": data.stereo_motorcycle()[0],
}
LOOKS = {
    "faded": ["-level", "8%,100%", "-modulate", "100,75", "-sigmoidal-contrast", "4,50%",
              "-channel", "B", "-evaluate", "multiply", "1.06", "+channel"],
    "teal-orange": ["-color-matrix", "1.15 0.05 -0.2 -0.05 1.05 0.0 -0.15 0.05 1.2",
                    "-modulate", "100,125"],
    # The classic sepia matrix, then a softer midtone (ImageMagick's own -sepia-tone ends in a
    # normalisation of the whole picture: not a colour function any look could be).
    "sepia": ["-color-matrix", "0.393 0.769 0.189 0.349 0.686 0.168 0.272 0.534 0.131",
              "-gamma", "1.1"],
    "warm-film": ["-channel", "R", "-gamma", "1.2", "-channel", "G", "-gamma", "1.05",
                  "-channel", "B", "-gamma", "0.85", "+channel"],
}


def run(args):
    r = subprocess.run(args, capture_output=True, text=True)
    if r.returncode != 0:
        sys.exit("failed: %s\n%s" % (" ".join(args), r.stderr))
    return r.stdout


def de(a, b):
    la = color.rgb2lab(io.imread(a)[..., :3])
    lb = color.rgb2lab(io.imread(b)[..., :3])
    return float(np.mean(color.deltaE_ciede2000(la, lb)))


def main():
    d = tempfile.mkdtemp()
    path = lambda *parts: os.path.join(d, "-".join(parts))
    for name, pixels in PHOTOS.items():
        io.imsave(path(name) + ".png", pixels[..., :3], check_contrast=False)
        for look, args in LOOKS.items():
            run(["convert", path(name) + ".png"] + args + [path(name, look) + ".png"])
    # Half-size JPEG AFTERs, as a web copy of the edited photo.
    for name in PHOTOS:
        for look in LOOKS:
            run(["convert", path(name, look) + ".png", "-resize", "50%", "-quality", "90",
                 path(name, look, "half") + ".jpg"])

    def learn(look, examples, after=lambda n, l: path(n, l) + ".png"):
        cube = path(look, "from", *examples) + ".cube"
        args = [BATCH, "--learn"]
        for e in examples:
            args += [path(e) + ".png", after(e, look)]
        report = run(args[:2] + [args[2]] + args[3:] + ["-o", cube, "--force"])
        return cube, report

    def judge(cube, look, photo):
        out = path(photo, "through", os.path.basename(cube)) + ".png"
        run([BATCH, "--lut", cube, "-o", out, "--force", path(photo) + ".png"])
        return de(out, path(photo, look) + ".png")

    single = {}  # (look, example) -> {photo: de}
    on_example = []
    for look in LOOKS:
        for example in PHOTOS:
            cube, _ = learn(look, [example])
            single[look, example] = {p: judge(cube, look, p) for p in PHOTOS if p != example}
            on_example.append(judge(cube, look, example))
    values = [v for r in single.values() for v in r.values()]
    worst = max(values)
    worst_at = max(((k, p) for k, r in single.items() for p in r), key=lambda kp: single[kp[0]][kp[1]])
    gains = []
    for look in LOOKS:
        for a, b in itertools.combinations(PHOTOS, 2):
            cube, _ = learn(look, [a, b])
            others = [p for p in PHOTOS if p not in (a, b)]
            two = np.mean([judge(cube, look, p) for p in others])
            best = min(np.mean([single[look, a][p] for p in others]),
                       np.mean([single[look, b][p] for p in others]))
            gains.append(two / best)
            print("# two examples, %s from %s and %s: %.2f against %.2f" % (look, a, b, two, best))
    half = []
    for look in LOOKS:
        for example in PHOTOS:
            cube, _ = learn(look, [example], lambda n, l: path(n, l, "half") + ".jpg")
            half += [judge(cube, look, p) for p in PHOTOS if p != example]
    for look in LOOKS:
        print("#", look, "mean %.2f" % np.mean([v for (l, e), r in single.items() if l == look
                                                 for v in r.values()]))
    print("# worst: %s learned from %s, on %s" % (worst_at[0][0], worst_at[0][1], worst_at[1]))
    print("learn_other_mean_de: %.2f" % np.mean(values))
    print("learn_other_worst_de: %.2f" % worst)
    print("learn_two_examples_gain: %.2f" % np.mean(gains))
    print("learn_halfjpeg_other_mean_de: %.2f" % np.mean(half))
    print("learn_example_de: %.2f" % np.mean(on_example))


main()

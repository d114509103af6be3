#!/usr/bin/env python3
"""lutlook-batch with a look against the floor any tool that decodes and encodes must pay:
libvips' `vips copy` (no look at all) on the same 24 MP file, for each type read and written;
a camera RAW against LibRaw's own `dcraw_emu` (16 bits, AHD, the camera's white balance)
followed by `vips copy` to JPEG. The two sides of a row are taken in turns (7 pairs); the
figures are the ratios of their medians: time, and peak resident memory of the process.
Then the HEIC's peak memory with no look against a look.

    bench/floor.py BUILD_DIR [ROW...]    (rows by name: jpeg heic avif webp tiff8 tiff16
                                          tiff16meta jxl dng ppm)

tiff16meta is the 16-bit TIFF with EXIF and XMP added by exiftool (as cameras and editors
write them); jxl a JPEG XL made by cjxl from the PNG, written as JPEG XL at quality 92.
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

ROUNDS = 7


def run(commands):
    """Seconds the commands take one after the other, and the largest peak memory (KiB)."""
    seconds, peak = 0.0, 0
    for command in commands:
        start = time.perf_counter()
        child = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        _, status, usage = os.wait4(child.pid, 0)
        seconds += time.perf_counter() - start
        child.returncode = os.waitstatus_to_exitcode(status)
        error = child.stderr.read().decode(errors="replace")
        child.stderr.close()
        if child.returncode != 0:
            sys.exit(f"failed ({child.returncode}): {' '.join(command)}\n{error}")
        peak = max(peak, usage.ru_maxrss)
    return seconds, peak


def main():
    build = sys.argv[1]
    only = set(sys.argv[2:])
    batch = os.path.join(build, "tools", "lutlook-batch")
    make = os.path.join(build, "bench", "make_photo")
    with tempfile.TemporaryDirectory() as work:
        def path(name):
            return os.path.join(work, name)

        samples = {"in.jpg": [], "in.heic": [], "in.avif": [], "in.webp": [],
                   "in8.tif": [], "in16.tif": ["16"], "in.dng": [], "in.ppm": []}
        for name, extra in samples.items():
            subprocess.run([make, path(name), "6000", "4000", *extra], check=True)
        if not only or "tiff16meta" in only:
            subprocess.run(["cp", path("in16.tif"), path("in16m.tif")], check=True)
            subprocess.run(["exiftool", "-q", "-overwrite_original", "-Make=Lutcam",
                            "-Model=Sample One", "-DateTimeOriginal=2026:12:16 10:30:00",
                            "-ExposureTime=1/250", "-XMP:Creator=A. Photographer",
                            path("in16m.tif")], check=True)
        if not only or "jxl" in only:
            subprocess.run([make, path("in.png"), "6000", "4000"], check=True)
            subprocess.run(["cjxl", "--quiet", "-q", "92", path("in.png"), path("in.jxl")],
                           check=True)

        def ours(source, output):
            return [[batch, "--look", "chrome", "--force", "-o", path(output), path(source)]]

        def vips(source, output):
            return [["vips", "copy", path(source), path(output)]]

        rows = [
            ("jpeg", ours("in.jpg", "a.jpg"), vips("in.jpg", "b.jpg[Q=92]")),
            ("heic", ours("in.heic", "a.jpg"), vips("in.heic", "b.jpg[Q=92]")),
            ("avif", ours("in.avif", "a.jpg"), vips("in.avif", "b.jpg[Q=92]")),
            ("webp", ours("in.webp", "a.webp"), vips("in.webp", "b.webp[Q=92]")),
            ("tiff8", ours("in8.tif", "a.tif"), vips("in8.tif", "b.tif[compression=deflate]")),
            ("tiff16", ours("in16.tif", "a.tif"), vips("in16.tif", "b.tif[compression=deflate]")),
            ("tiff16meta", ours("in16m.tif", "a.tif"),
             vips("in16m.tif", "b.tif[compression=deflate]")),
            ("jxl", ours("in.jxl", "a.jxl"), vips("in.jxl", "b.jxl[Q=92]")),
            ("dng", ours("in.dng", "a.jpg"),
             [["dcraw_emu", "-w", "-q", "3", "-6", "-T", "-Z", path("dcraw.tiff"), path("in.dng")],
              ["vips", "copy", path("dcraw.tiff"), path("b.jpg[Q=92]")]]),
            ("ppm", ours("in.ppm", "a.ppm"), vips("in.ppm", "b.ppm")),
        ]
        for name, a, b in rows:
            if only and name not in only:
                continue
            times, peaks = ([], []), ([], [])
            for _ in range(ROUNDS):
                for side, commands in enumerate((a, b)):
                    seconds, peak = run(commands)
                    times[side].append(seconds)
                    peaks[side].append(peak)
            # What was written reads back whole (the strict decoder refuses a damaged file).
            written = a[0][a[0].index("-o") + 1]
            run([[batch, "--look", "original", "--force", "-o", path("check.png"), written]])
            t = [statistics.median(x) for x in times]
            m = [statistics.median(x) / 1024 for x in peaks]
            floor = "dcraw_emu + vips" if name == "dng" else "vips copy"
            print(f"{name}: lutlook-batch {t[0] * 1000:.0f} ms ({m[0]:.0f} MiB), {floor} "
                  f"{t[1] * 1000:.0f} ms ({m[1]:.0f} MiB); spread of the time ratio "
                  f"{min(x / y for x, y in zip(*times)):.2f}-"
                  f"{max(x / y for x, y in zip(*times)):.2f}", flush=True)
            print(f"batch_vs_vips_{name}: {t[0] / t[1]:.2f}")
            print(f"batch_rss_vs_vips_{name}: {m[0] / m[1]:.2f}", flush=True)

        if only and "heic" not in only:
            return
        # No look at all may not take more memory than a look: the HEIC, whose decoder
        # leaves the most behind.
        peaks = ([], [])
        for _ in range(3):
            for side, look in enumerate(("original", "chrome")):
                peaks[side].append(run([[batch, "--look", look, "--force", "-o", path("o.jpg"),
                                         path("in.heic")]])[1])
        m = [statistics.median(x) / 1024 for x in peaks]
        print(f"heic --look original {m[0]:.0f} MiB, --look chrome {m[1]:.0f} MiB (medians of 3)")
        print(f"original_rss_vs_look_heic: {m[0] / m[1]:.2f}", flush=True)


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Where a program's time goes: `perf script` output of cpu-clock samples with call chains,
summed into the parts of a whole-program job, with the program that owns the memory that faults,
is cleared or is copied (the studio, the plug-in or the engine) where the chain tells.

  perf record -e cpu-clock -F 2000 -g -o job.data -- studio run PROGRAM ARGS...
  perf script -i job.data | /usr/bin/python3 bench/programs/where_time_goes.py [COMMAND-NAME] [HZ]
"""
import collections
import re
import sys

OWNERS = (("QuickTime.qts", "engine"), ("libWQZGWorld", "plug-in"), ("/studio", "studio"), ("studio", "studio"))


def owner(frames):
    for symbol, dso in frames:
        if "kernel" in dso or "libc.so" in dso or "vdso" in dso or dso == "[unknown]":
            continue
        for key, name in OWNERS:
            if key in dso:
                return name
        return dso.split("/")[-1]
    return "?"


def part(frames):
    symbols = " ".join(symbol for symbol, _ in frames)
    dso = frames[0][1]
    if "kernel" in dso:
        if "madvise" in symbols:
            return "memory: pre-faulting new blocks (%s)" % owner(frames)
        if "munmap" in symbols or "mremap" in symbols:
            return "memory: unmapping (%s)" % owner(frames)
        if "exit_mmap" in symbols or "do_exit" in symbols:
            return "process start and exit"
        if "page_fault" in symbols:
            return "memory: page faults (%s)" % owner(frames)
        if "sys_read" in symbols:
            return "files: reading"
        if "sys_write" in symbols:
            return "files: writing"
        if "execve" in symbols or "mmap" in symbols or "openat" in symbols or "brk" in symbols:
            return "process start and exit"
        return "system: other"
    if "libjpeg" in dso:
        return "codec: libjpeg"
    if "libdeflate" in dso or "libz" in dso:
        return "codec: deflate"
    if "libtiff" in dso:
        return "codec: libtiff"
    if "libpng" in dso or "libspng" in dso:
        return "codec: libpng"
    if "libc.so" in dso:
        return "memory: copying and clearing (%s)" % owner(frames[1:])
    if "QuickTime.qts" in dso:
        symbol = frames[0][0]
        if re.search(r"Horizontal|Vertical|Resample|Plan|Sweep", symbol):
            return "engine: scaling"
        if re.search(r"Fill|Paint|Replicate", symbol):
            return "engine: painting"
        if "HuffmanScan" in symbol:
            return "codec: JPEG entropy decoding (ours)"
        if re.search(r"Shuffle|ArgbTo", symbol):
            return "engine: pixels to the file's layout"
        return "engine: codecs' own code and the rest"
    if "studio" in dso:
        return "studio: interpreter and host"
    if "WQZGWorld" in dso:
        return "plug-in"
    if "ld-linux" in dso:
        return "process start and exit"
    return "other (%s)" % dso.split("/")[-1]


def main():
    command = sys.argv[1] if len(sys.argv) > 1 else None
    hz = float(sys.argv[2]) if len(sys.argv) > 2 else 2000.0
    counts = collections.Counter()
    frames, wanted = [], True

    def flush():
        if frames and wanted:
            counts[part(frames)] += 1

    for line in sys.stdin:
        if not line.strip():
            flush()
            frames = []
        elif not line.startswith((" ", "\t")):
            wanted = command is None or line.split()[0].startswith(command)
        else:
            match = re.match(r"\s+[0-9a-f]+\s+(.*)\s+\((.*)\)\s*$", line)
            if match:
                frames.append((match.group(1), match.group(2)))
    flush()
    total = sum(counts.values()) or 1
    for name, count in sorted(counts.items(), key=lambda item: -item[1]):
        if count * 1000 >= total * 5:
            print("%6.1f%% %8.0f ms  %s" % (100.0 * count / total, count * 1000.0 / hz, name))
    print("%6.1f%% %8.0f ms  in all" % (100.0, total * 1000.0 / hz))


if __name__ == "__main__":
    main()

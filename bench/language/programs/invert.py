# Every byte of a 512 x 512 x 4 buffer turned over, as invert.rbs does.
import time
m = bytearray(512 * 512 * 4)
for i in range(0, len(m), 4096):
    m[i] = i & 255
started = time.perf_counter()
for i in range(len(m)):
    m[i] = 255 - m[i]
elapsed = (time.perf_counter() - started) * 1000
print("%d %d %.3f" % (m[4096], m[4097], elapsed))

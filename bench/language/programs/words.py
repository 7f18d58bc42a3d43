# Every 32-bit word of a 512 x 512 x 4 buffer turned over, as words.rbs does.
import time
m = memoryview(bytearray(512 * 512 * 4)).cast("I")
for i in range(0, len(m), 1024):
    m[i] = i * 4
started = time.perf_counter()
for i in range(len(m)):
    m[i] = ~m[i] & 0xFFFFFFFF
elapsed = (time.perf_counter() - started) * 1000
print("%X %X %.3f" % (m[1024], m[1025], elapsed))

-- Every byte of a 512 x 512 x 4 buffer (a table of bytes) turned over, as invert.rbs does.
local n = 512 * 512 * 4
local m = {}
for i = 0, n - 1 do m[i] = 0 end
for i = 0, n - 1, 4096 do m[i] = i & 255 end
local started = os.clock()
for i = 0, n - 1 do m[i] = 255 - m[i] end
local elapsed = (os.clock() - started) * 1000
print(string.format("%d %d %.3f", m[4096], m[4097], elapsed))

-- Every 32-bit word of a 512 x 512 x 4 buffer (a table of words) turned over, as words.rbs does.
local n = 512 * 512
local m = {}
for i = 0, n - 1 do m[i] = 0 end
for i = 0, n - 1, 1024 do m[i] = i * 4 end
local started = os.clock()
for i = 0, n - 1 do m[i] = ~m[i] & 0xFFFFFFFF end
local elapsed = (os.clock() - started) * 1000
print(string.format("%X %X %.3f", m[1024], m[1025], elapsed))

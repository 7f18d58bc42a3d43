-- Recursive Fibonacci, as fib.rbs.
local function fib(n)
  if n < 2 then return n end
  return fib(n - 1) + fib(n - 2)
end
local started = os.clock()
local result = fib(25)
local elapsed = (os.clock() - started) * 1000
print(string.format("%d %.3f", result, elapsed))

-- Recursive Fibonacci as a method of a class, as fibclass.rbs.
local Fibonacci = {}
Fibonacci.__index = Fibonacci
function Fibonacci:fib(n)
  if n < 2 then return n end
  return self:fib(n - 1) + self:fib(n - 2)
end
local numbers = setmetatable({}, Fibonacci)
local started = os.clock()
local result = numbers:fib(25)
local elapsed = (os.clock() - started) * 1000
print(string.format("%d %.3f", result, elapsed))

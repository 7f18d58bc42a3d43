# Recursive Fibonacci as a method of a class, as fibclass.rbs.
import time
class Fibonacci:
    def fib(self, n):
        if n < 2:
            return n
        return self.fib(n - 1) + self.fib(n - 2)
numbers = Fibonacci()
started = time.perf_counter()
result = numbers.fib(25)
elapsed = (time.perf_counter() - started) * 1000
print("%d %.3f" % (result, elapsed))

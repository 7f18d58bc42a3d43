# Recursive Fibonacci, as fib.rbs.
import time
def fib(n):
    if n < 2:
        return n
    return fib(n - 1) + fib(n - 2)
started = time.perf_counter()
result = fib(25)
elapsed = (time.perf_counter() - started) * 1000
print("%d %.3f" % (result, elapsed))

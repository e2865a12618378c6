#pragma once

// Counts heap allocations made by the current thread while an instance is
// alive. Every malloc-family call of the process goes through this
// executable's replacements (operator new ends in malloc too), so
// allocations inside shared libraries are seen as well.
class AllocationCounter {
public:
    AllocationCounter();
    ~AllocationCounter();
    AllocationCounter(const AllocationCounter &) = delete;
    AllocationCounter &operator=(const AllocationCounter &) = delete;

    long count() const;
};

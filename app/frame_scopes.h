#pragma once
// Scope guards of the frame's re-entrancy bookkeeping.

// Counts the calls into the engine that are on the stack.
class EngineCall {
public:
    explicit EngineCall(int& depth) : m_depth(depth) { ++m_depth; }
    ~EngineCall() { --m_depth; }
    EngineCall(const EngineCall&) = delete;
    EngineCall& operator=(const EngineCall&) = delete;

private:
    int& m_depth;
};

// Sets a flag for a scope and puts back what was there before.
class BusyScope {
public:
    explicit BusyScope(bool& busy) : m_busy(busy), m_old(busy) { m_busy = true; }
    ~BusyScope() { m_busy = m_old; }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

private:
    bool& m_busy;
    bool m_old;
};

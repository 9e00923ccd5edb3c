// The FFV1 range decoder (RFC 9043, section "Range Coding Mode"). It reads
// every header field of the bitstream and, with coder_type 1, every residual,
// so the decision and the symbol readers are inline and touch only fixed
// arrays.
//
// The byte load that RFC 9043 does at the end of a decision (renormalisation)
// is done here at the start of the next one: the decoded bits are the same,
// and a buffer is never read one byte further than the decisions need.
#pragma once

#include <cstddef>
#include <cstdint>

// Context states of one multi-bit symbol: [0] the zero flag, [1..10] the
// exponent bits, [11..21] the sign, [22..31] the mantissa bits.
constexpr size_t CONTEXT_SIZE = 32;

struct states_struct
{
    uint8_t states[CONTEXT_SIZE];

    // All states at the value header fields start from.
    explicit states_struct(uint8_t value = 128);
    uint8_t& operator[](size_t i) { return states[i]; }
};

// RFC 9043 default_state_transition: the state that follows a decoded 1.
extern const uint8_t default_state_transition[256];

class rangecoder
{
public:
    // Tables built from the default transition table; no buffer attached.
    rangecoder();

    // Attaches a buffer: low is its first byte (0 when empty), range 0xFF, so
    // the first decision loads the second byte.
    void Init(const uint8_t* data, size_t size)
    {
        start = data;
        end = size;
        next = 1;
        low = size ? data[0] : 0;
        range = 0xFF;
    }

    // one_state = table; zero_state mirrors it (zero_state[0] stays 0).
    void States_Set(const uint8_t table[256]);

    // Shortens the readable part to the first n bytes (the slice footer is
    // not range coded).
    void End_Set(size_t n) { end = n; }

    // One binary decision with the context state s, updated in place.
    int b(uint8_t& s)
    {
        if (range < 0x100)
        {
            low <<= 8;
            if (next > end)
                return 0; // ran out: zero decisions, the overflow stays visible
            if (next < end)
                low |= start[next]; // at next == end one zero byte is implied
            range <<= 8;
            next++;
        }
        // Written without a branch on the decoded bit, which real data
        // makes hard to predict.
        uint32_t r = (range * s) >> 8;
        uint32_t zero_range = range - r;
        uint32_t bit = low >= zero_range;
        uint32_t mask = 0u - bit;
        low -= zero_range & mask;
        range = zero_range ^ ((zero_range ^ r) & mask);
        s = transition[bit][s];
        return int(bit);
    }
    int b(states_struct& st) { return b(st.states[0]); }

    // Unsigned symbol (RFC 9043 "ur"). An exponent of 32 makes the decoder
    // fail and gives 0.
    uint32_t u(uint8_t* state)
    {
        if (b(state[0]))
            return 0;
        int e;
        return Magnitude(state, e);
    }
    uint32_t u(states_struct& st) { return u(st.states); }

    // Signed symbol (RFC 9043 "sr"); the sign comes after the mantissa. The
    // negation wraps in unsigned arithmetic, so any input is defined.
    int32_t s(uint8_t* state)
    {
        if (b(state[0]))
            return 0;
        int e;
        uint32_t a = Magnitude(state, e);
        uint32_t sign = b(state[11 + (e < 10 ? e : 10)]);
        return int32_t((a ^ (0u - sign)) + sign);
    }
    int32_t s(states_struct& st) { return s(st.states); }

    // Bytes of the buffer consumed so far. After the terminating decision
    // with state 129, the length of the range-coded part.
    size_t Offset_Get() const
    {
        if (next > end)
            return end;
        return next - (range >= 0x100 ? 1 : 0);
    }

    // The decisions needed more bytes than the buffer has (or Error was
    // taken).
    bool HasBufferOverflow() const
    {
        return range >= 0x100 ? end + 1 < next : end < next;
    }

    // Marks the decoder as failed: every later decision is 0 and
    // HasBufferOverflow is true.
    void Error()
    {
        range = 0;
        next = end + 1;
    }

    uint32_t low = 0;
    uint32_t range = 0;
    // Positions are held as offsets from start, so that the failed state
    // (one past the end) never forms an out-of-range pointer.
    const uint8_t* start = nullptr;
    size_t next = 0;
    size_t end = 0;
    // The state after a decoded 0 (transition[0], RFC 9043 zero_state) and
    // after a decoded 1 (transition[1], one_state), side by side so that the
    // decoded bit indexes them.
    uint8_t transition[2][256];

private:
    // Exponent and mantissa of a non-zero symbol: written out for the short
    // exponents that make up nearly every residual, a loop for the rest.
    uint32_t Magnitude(uint8_t* state, int& e)
    {
        e = 0;
        while (e < 10 && b(state[1 + e]))
            e++;
        if (e == 10)
        {
            while (b(state[10]))
            {
                if (++e == 32)
                {
                    Error();
                    e = 0;
                    return 0;
                }
            }
        }
        uint32_t a = 1;
        int i = e - 1;
        for (; i >= 9; i--)
            a = 2 * a + b(state[31]);
        for (; i >= 0; i--)
            a = 2 * a + b(state[22 + i]);
        return a;
    }
};

#!/usr/bin/env python3
"""Writes redc_window.inc: Montgomery reductions of 14, 16, 28 and 32
limbs (the candidates of parameter generation, 864 bits padded to 28
words and 1792 bits, with b = 7; 1024 and 2048 bits with b = 8) with b
limbs of T in registers, and the 8x8-limb product (the leaf of the
1024-bit Karatsuba product) with its eight result limbs in registers.
Run from this directory:
    python3 gen_redc.py > redc_window.inc

Rows go in blocks of b (b divides k). The first pass over m[0..b) finds
the b quotients, two at a time from the window's two bottom limbs times
-m^-1 mod 2^128, and each row clears its bottom limb. Each later pass adds q_0..q_(b-1) times the
next b limbs of m: the window slides one limb a row, its bottom limb is
final and stored, and the row's top half plus both carries enter at the
top (they fit: a b-limb window plus a limb times b limbs is below
2^(64(b+1))). Between passes the next b limbs of T are added on one
carry chain, its carry kept for the next addition. The block's last
addition also takes the carry left by the previous block at T[i+k], and
leaves its own (0 to 2) for the next block at T[i+k+b], on the OF chain.
Against the row-by-row reduction this spares a load and a store of T per
product. The passes run as a loop, not unrolled: fully unrolled, the
code beside the unrolled squarings of the same exponentiation ran slower
at 2048 bits than the rows did. The quotients wait in xmm0..xmm(b-1), not
on the stack.
"""


def tail(e, W, x, first, xoff, hp='hiA', hn='hiB'):
    """The limbs first .. len(W) of a row, x[xoff+l]*rdx entering at W[l],
    and the row's top half plus both carries; returns the register that
    holds that top."""
    for l in range(first, len(W)):
        e(f'"mulx {8*(xoff + l)}(%[{x}]), %[lo], %[{hn}]\\n\\t"')
        e(f'"adcx %[lo], %[{W[l]}]\\n\\t"')
        e(f'"adox %[{hp}], %[{W[l]}]\\n\\t"')
        hp, hn = hn, hp
    e('"mov $0, %k[lo]\\n\\t"')
    e(f'"adcx %[lo], %[{hp}]\\n\\t"')
    e(f'"adox %[lo], %[{hp}]\\n\\t"')
    return hp


def row(e, W, x, d, store_off, first=0, xoff=0):
    """One row: the window W (its registers, bottom limb first) plus rdx
    times x[xoff+first .. xoff+len(W)), limb xoff+l entering at W[l]. The
    bottom limb, complete, is stored at store_off(d) unless that is None,
    and the row's top half plus both carries enter at the top; returns the
    window one limb on."""
    e('"xor %k[hiA], %k[hiA]\\n\\t"')
    hp = tail(e, W, x, first, xoff)
    if store_off is not None:
        e(f'"mov %[{W[0]}], {store_off}(%[{d}])\\n\\t"')
    e(f'"mov %[{hp}], %[{W[0]}]\\n\\t"')
    return W[1:] + W[:1]


REGS = """[r0] "=&r"(r0), [r1] "=&r"(r1), [r2] "=&r"(r2), [r3] "=&r"(r3), [r4] "=&r"(r4),
          [r5] "=&r"(r5), [r6] "=&r"(r6), [r7] "=&r"(r7), [lo] "=&r"(lo), [hiA] "=&r"(hiA),
          [hiB] "=&r"(hiB)"""


def window(first, b=8):
    """The code list, its append and the window's b names, the window set
    up by first (a format of the register's name and its index)."""
    out = []
    W = [f'r{l}' for l in range(b)]
    for l in range(b):
        out.append(first.format(r=W[l], off=8 * l))
    return out, out.append, W


def mul8():
    out, e, W = window('"xor %k[{r}], %k[{r}]\\n\\t"')
    for i in range(8):
        e(f'"mov {8*i}+%c[yo](%[b]), %%rdx\\n\\t"')
        W = row(e, W, 'x', 'd', 8 * i)
    for l in range(8):
        e(f'"mov %[{W[l]}], {64 + 8*l}+%c[dst_o](%[b])\\n\\t"')
    body = '\n        '.join(out)
    body = body.replace('(%[x])', '+%c[xo](%[b])').replace('(%[d])', '+%c[dst_o](%[b])')
    return f'''// dst[0..16) = x[0..8)*y[0..8), the eight rows in a window of registers,
// with dst, x and y at byte offsets D, X and Y from one base: three
// pointers would not fit beside the window where a frame pointer is kept.
// dst must not overlap x or y.
template <size_t D, size_t X, size_t Y> inline void mul8_window(void *base) {{
    uint64_t r0, r1, r2, r3, r4, r5, r6, r7, lo, hiA, hiB;
    __asm__ volatile(
        {body}
        : {REGS}
        : [b] "r"(base), [dst_o] "i"(D), [xo] "i"(X), [yo] "i"(Y)
        : "rdx", "cc", "memory");
}}
'''


def redc_block(b):
    """The code of one block of b rows, T at %[T], m at %[m]."""
    out, e, W = window('"mov {off}(%[T]), %[{r}]\\n\\t"', b)

    def step(store_off):
        nonlocal W
        W = row(e, W, 'm', 'T', store_off)

    def add_T(final):
        # The window += the b limbs of T after it (at 8b(%[T])), the carry
        # of the last addition coming in on CF.
        e('"xor %k[lo], %k[lo]\\n\\t"')
        e('"mov %[cc], %[hiA]\\n\\t"')
        e('"neg %[hiA]\\n\\t"')
        if final:
            e('"mov %[top], %[hiB]\\n\\t"')
        for l in range(b):
            e(f'"adcx {8*b + 8*l}(%[T]), %[{W[l]}]\\n\\t"')
            if final:
                e(f'"adox %[{"hiB" if l == 0 else "lo"}], %[{W[l]}]\\n\\t"')
        e('"mov $0, %k[hiA]\\n\\t"')
        e('"adcx %[lo], %[hiA]\\n\\t"')
        if final:
            e('"adox %[lo], %[hiA]\\n\\t"')
            e('"mov %[hiA], %[top]\\n\\t"')
        else:
            e('"mov %[hiA], %[cc]\\n\\t"')

    def first_row():
        # The bottom limb plus lo(q*m[0]) is 0 by the choice of q: only its
        # carry counts, which is whether the limb is nonzero. Taken from the
        # limb itself, it is off the chain from q to the next row's q (the
        # mulx of m[1], the two additions into the limb above, the imul).
        nonlocal W
        e('"xor %k[lo], %k[lo]\\n\\t"')
        e('"not %[lo]\\n\\t"')
        e(f'"adcx %[{W[0]}], %[lo]\\n\\t"')
        e('"mulx 8(%[m]), %[lo], %[hiA]\\n\\t"')
        e(f'"mulx 0(%[m]), %[{W[0]}], %[hiB]\\n\\t"')
        e(f'"adcx %[lo], %[{W[1]}]\\n\\t"')
        e(f'"adox %[hiB], %[{W[1]}]\\n\\t"')
        hp = tail(e, W, 'm', 2, 0)
        e(f'"mov %[{hp}], %[{W[0]}]\\n\\t"')
        W = W[1:] + W[:1]

    def quotient_pair(t):
        # q_t and q_(t+1) at once: the two limbs of (W0 + W1*2^64) times
        # -m^-1 mod 2^128 (minv, minv1), which are the quotients the rows
        # would find one after the other. q_(t+1) then needs no result of
        # q_t's row, which halves the chain from quotient to quotient.
        # q_(t+1) waits in W0, dead once q_t's row has its carry.
        nonlocal W
        e(f'"mov %[{W[0]}], %%rdx\\n\\t"')
        e('"mulx %[minv], %%rdx, %[hiA]\\n\\t"')
        e(f'"mov %[{W[0]}], %[hiB]\\n\\t"')
        e('"imul %[minv1], %[hiB]\\n\\t"')
        e(f'"mov %[{W[1]}], %[lo]\\n\\t"')
        e('"imul %[minv], %[lo]\\n\\t"')
        e('"add %[hiB], %[hiA]\\n\\t"')
        e('"add %[lo], %[hiA]\\n\\t"')
        e(f'"movq %%rdx, %%xmm{t}\\n\\t"')
        e('"xor %k[lo], %k[lo]\\n\\t"')
        e('"not %[lo]\\n\\t"')
        e(f'"adcx %[{W[0]}], %[lo]\\n\\t"')
        e(f'"mov %[hiA], %[{W[0]}]\\n\\t"')
        e('"mulx 0(%[m]), %[lo], %[hiB]\\n\\t"')
        e('"mulx 8(%[m]), %[lo], %[hiA]\\n\\t"')
        e(f'"adcx %[lo], %[{W[1]}]\\n\\t"')
        e(f'"adox %[hiB], %[{W[1]}]\\n\\t"')
        hp = tail(e, W, 'm', 2, 0)
        e(f'"mov %[{W[0]}], %%rdx\\n\\t"')
        e(f'"mov %[{hp}], %[{W[0]}]\\n\\t"')
        W = W[1:] + W[:1]
        e(f'"movq %%rdx, %%xmm{t + 1}\\n\\t"')
        first_row()

    # The first pass: the quotients, two at a time (an odd b ends with one).
    for t in range(0, b - 1, 2):
        quotient_pair(t)
    if b % 2:
        e(f'"mov %[{W[0]}], %%rdx\\n\\t"')
        e('"imul %[minv], %%rdx\\n\\t"')
        e(f'"movq %%rdx, %%xmm{b - 1}\\n\\t"')
        first_row()
    # The later passes, %[T] and %[m] advanced by b limbs each.
    e('"movq $0, %[cc]\\n\\t"')
    e('"mov %[passes], %[lo]\\n\\t"')
    e('"mov %[lo], %[count]\\n\\t"')
    e('"2:\\n\\t"')
    add_T(False)
    e(f'"lea {8*b}(%[T]), %[T]\\n\\t"')
    e(f'"lea {8*b}(%[m]), %[m]\\n\\t"')
    for t in range(b):
        e(f'"movq %%xmm{t}, %%rdx\\n\\t"')
        step(8 * t)
    e('"decq %[count]\\n\\t"')
    e('"jnz 2b\\n\\t"')
    add_T(True)
    for l in range(b):
        e(f'"mov %[{W[l]}], {8*b + 8*l}(%[T])\\n\\t"')
    assert W[0] == 'r0'  # a multiple of b rows brings the names back round
    return '\n        '.join(out)


def func(k, b):
    blocks = k // b
    body = redc_block(b).replace('"mov %[passes], %[lo]\\n\\t"\n        "mov %[lo], %[count]\\n\\t"',
                                 f'"movq ${blocks - 1}, %[count]\\n\\t"')
    regs = REGS if b == 8 else REGS.replace('[r7] "=&r"(r7), ', '')
    decl = ', '.join(f'r{l}' for l in range(b))
    clear = '\n        '.join(f'"pxor %%xmm{t}, %%xmm{t}\\n\\t"' for t in range(b))
    xmms = ', '.join(f'"xmm{t}"' for t in range(b))
    return f'''// T[k..2k) = the reduction of T[0..2k) for k = {k} in blocks of {b} rows;
// returns the carry out of T[2k-1], as redc_adx does. minv and minv1 are
// the limbs of -m^-1 mod 2^128 (see minv_high). Its few scalars live
// on the stack, which the address sanitizer would move to a frame that
// takes one more register.
__attribute__((no_sanitize_address)) inline uint64_t
redc{k}_window(uint64_t *T, const uint64_t *m, uint64_t minv, uint64_t minv1) {{
    uint64_t {decl}, lo, hiA, hiB;
    uint64_t cc, count, top, rows;
    __asm__ volatile(
        "movq $0, %[top]\\n\\t"
        "movq ${blocks}, %[rows]\\n\\t"
        "1:\\n\\t"
        {body}
        /* the passes left T and m 8(k - {b}) bytes on; the next block */
        /* starts {b} limbs above the last */
        "sub ${8 * (k - 2 * b)}, %[T]\\n\\t"
        "sub ${8 * (k - b)}, %[m]\\n\\t"
        "decq %[rows]\\n\\t"
        "jnz 1b\\n\\t"
        /* the quotients come from T, which may be secret: none outlives the call */
        {clear}
        : {regs}, [T] "+r"(T), [m] "+r"(m), [cc] "=m"(cc), [count] "=m"(count), [top] "=m"(top), [rows] "=m"(rows)
        : [minv] "m"(minv), [minv1] "m"(minv1)
        : "rdx", {xmms}, "cc", "memory");
    return top;
}}
'''


HEADER = '''// Generated by gen_redc.py; do not edit by hand.
//
// Montgomery reductions of 14, 16, 28 and 32 limbs with seven or eight limbs
// of T in registers (how it works: gen_redc.py), and the 8-limb product
// the same way. Included by limbs.h inside namespace uipack::bn, on x86-64
// only; callers check use_adx().
'''

if __name__ == '__main__':  # gen_sqr.py imports the rows
    print(HEADER)
    print(mul8())
    print(func(14, 7))
    print(func(16, 8))
    print(func(28, 7))
    print(func(32, 8), end='')

#!/usr/bin/env python3
"""A reference model of the voice-modem ADPCM, written from the codec's
equations alone: plain Python integers, every clamp spelled out.

    rockwell_reference.py encode BITS SAMPLES.raw CODES.bin [SUBSTITUTIONS.txt]
    rockwell_reference.py decode BITS CODES.bin SAMPLES.raw
    rockwell_reference.py steer BITS COUNT SEED SAMPLES.raw

SAMPLES.raw holds signed 16-bit little-endian samples. "steer" makes input
that drives the encoder toward the silence word at every word boundary, so
that the rule against completing it is exercised; "encode" can write how
often it substituted a code."""

import random
import struct
import sys

TABLES = {
    2: dict(mult=[13107, 6554, 6554, 13107],
            level=[-12370, -3709, 3709, 12370],
            thr=[8041], silence=0x13EC, maxstep=21700),
    3: dict(mult=[14336, 10240, 7373, 7373, 7373, 7373, 10240, 14336],
            level=[-17629, -11010, -6193, -2008, 2008, 6193, 11010, 17629],
            thr=[4101, 8602, 14320], silence=0x23DE, maxstep=15226),
    4: dict(mult=[19661, 16384, 13107, 9830] + [7373] * 8 + [9830, 13107, 16384, 19661],
            level=[-22389, -16949, -13271, -10289, -7720, -5381, -3179, -1052,
                   1052, 3179, 5381, 7720, 10289, 13271, 16949, 22389],
            thr=[2115, 4280, 6550, 9003, 11772, 15106, 19670], silence=0xC11C, maxstep=11989),
}
MINSTEP = 31


def clamp(value, low, high):
    return low if value < low else high if value > high else value


def s16(value):
    return clamp(value, -32768, 32767)


def s32(value):
    return clamp(value, -2147483648, 2147483647)


def signed(value, bits):
    value &= (1 << bits) - 1
    return value - (1 << bits) if value >> (bits - 1) else value


def upper16(value32):
    return signed((value32 & 0xFFFFFFFF) >> 16, 16)


def qmul(a, b):
    doubled = (a * b * 2) & 0xFFFFFFFF
    return upper16(doubled + 0x8000)


class State:
    def __init__(self, bits):
        self.n = bits
        self.t = TABLES[bits]
        self.coef = [0] * 8
        self.reset()

    def reset(self):
        self.head = 0
        self.delay = [0] * 8
        self.step = MINSTEP
        self.out = 0
        self.diff = 0

    def tap(self, i):
        return self.delay[(self.head + i) % 8]

    def prediction(self, start):
        total = start
        for i in range(8):
            total = s32(total + 2 * self.coef[i] * self.tap(i))
        return total

    def next_step(self, code):
        step = s16(4 * qmul(self.t['mult'][code], self.step))
        return clamp(step, MINSTEP, self.t['maxstep'])

    def dequantised(self, code):
        return s16(4 * qmul(self.t['level'][code], self.step))

    def adapt(self, q):
        for i in range(8):
            r = qmul(q, self.tap(i))
            leaked = upper16(self.coef[i] * 64226 + 0x8000)
            gain = 393 if i < 2 else 197
            self.coef[i] = s16(leaked + (gain if r >= 0 else -gain))

    def shift(self, newest, q):
        self.head = (self.head + 7) % 8
        self.delay[self.head] = newest
        self.delay[(self.head + 2) % 8] = q

    def quantise(self, p, x):
        e = s16(p - x)
        m = abs(e)
        k = 1
        for threshold in self.t['thr']:
            if m < s16(4 * qmul(threshold, self.step)):
                break
            k += 1
        count = len(self.t['thr'])
        return count + 1 - k if e > 0 else count + k

    def commit(self, p, code):
        q = self.dequantised(code)
        self.step = self.next_step(code)
        self.adapt(q)
        self.shift(s16(p + q), q)
        self.diff = q


class Packer:
    """Codes in order, least significant bit first; the 16-bit words."""

    def __init__(self, bits):
        self.n = bits
        self.bitlist = []

    def completes(self, code, word):
        used = len(self.bitlist) % 16
        if used + self.n < 16:
            return False
        start = len(self.bitlist) - used
        bits = self.bitlist[start:] + [(code >> i) & 1 for i in range(self.n)]
        value = sum(bit << i for i, bit in enumerate(bits[:16]))
        return value == word

    def put(self, code):
        self.bitlist += [(code >> i) & 1 for i in range(self.n)]

    def data(self):
        bits = self.bitlist + [0] * (-len(self.bitlist) % 8)
        return bytes(sum(bits[i + j] << j for j in range(8)) for i in range(0, len(bits), 8))


def neighbour(code, count):
    if code > count:
        return code + 1 if code == count + 1 else code - 1
    return code - 1 if code == count else code + 1


def encode(bits, samples):
    state = State(bits)
    packer = Packer(bits)
    substitutions = 0
    count = len(state.t['thr'])
    for x in samples:
        p = upper16(state.prediction(0))
        code = state.quantise(p, x)
        if packer.completes(code, state.t['silence']):
            code = neighbour(code, count)
            substitutions += 1
        state.commit(p, code)
        packer.put(code)
    return packer.data(), substitutions


def decode_code(state, code):
    q = state.dequantised(code)
    state.step = state.next_step(code)
    total = state.prediction(q * 65536)
    z = upper16(total)
    state.out = upper16(s32(total + 26214 * state.out))
    state.adapt(q)
    state.shift(z, q)
    state.diff = q
    return state.out


def decode(bits, data):
    state = State(bits)
    samples = []
    pending = 0
    pending_bits = 0
    position = 0
    while position < len(data):
        if position + 1 < len(data):
            word = data[position] | data[position + 1] << 8
            width = 16
        else:
            word = data[position]
            width = 8
        position += width // 8
        if width == 16 and word == state.t['silence']:
            if position >= len(data):
                break
            if position + 1 < len(data):
                silent = data[position] | data[position + 1] << 8
                position += 2
            else:
                silent = data[position]
                position += 1
            samples += [0] * (2 * silent)
            state.reset()
            pending = 0
            pending_bits = 0
            continue
        pending |= word << pending_bits
        pending_bits += width
        while pending_bits >= bits:
            samples.append(decode_code(state, pending & ((1 << bits) - 1)))
            pending >>= bits
            pending_bits -= bits
    return samples


def steer(bits, count, seed):
    """Inputs that aim each code at the silence word's bits."""
    rng = random.Random(seed)
    state = State(bits)
    packer = Packer(bits)
    word = state.t['silence']
    thresholds = state.t['thr']
    total = len(thresholds)
    samples = []
    for _ in range(count):
        position = len(packer.bitlist)
        want = sum(((word >> ((position + i) % 16)) & 1) << i for i in range(bits))
        if rng.random() < 0.1:
            want = rng.randrange(1 << bits)
        p = upper16(state.prediction(0))
        k = want - total if want > total else total + 1 - want
        scaled = [s16(4 * qmul(t, state.step)) for t in thresholds]
        low = 0 if k == 1 else scaled[k - 2]
        high = scaled[k - 1] if k <= total else low + max(low // 4, 8)
        magnitude = (low + high) // 2
        e = -magnitude if want > total else magnitude
        x = s16(p - e)
        samples.append(x)
        code = state.quantise(p, x)
        if packer.completes(code, word):
            code = neighbour(code, total)
        state.commit(p, code)
        packer.put(code)
    return samples


def read_samples(path):
    data = open(path, 'rb').read()
    return list(struct.unpack('<%dh' % (len(data) // 2), data[:len(data) // 2 * 2]))


def write_samples(path, samples):
    open(path, 'wb').write(struct.pack('<%dh' % len(samples), *samples))


def main(argv):
    mode, bits = argv[1], int(argv[2])
    if mode == 'encode':
        data, substitutions = encode(bits, read_samples(argv[3]))
        open(argv[4], 'wb').write(data)
        if len(argv) > 5:
            open(argv[5], 'w').write('%d\n' % substitutions)
    elif mode == 'decode':
        write_samples(argv[4], decode(bits, open(argv[3], 'rb').read()))
    elif mode == 'steer':
        write_samples(argv[5], steer(bits, int(argv[3]), int(argv[4])))
    else:
        sys.exit('unknown mode ' + mode)


if __name__ == '__main__':
    main(sys.argv)

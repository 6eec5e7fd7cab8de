#!/usr/bin/python3
"""Measures a speaker WAV for the tests: its format (through sox), the tones
in it (from the square wave's edges) and the alias figure of a stretch.

  measure.py FILE                      the format and the tones
  measure.py FILE --alias FROM TO      and the alias figure of FROM..TO s

It prints one fact a line: "rate 48000", "channels 1", "bits 16",
"samples N", "peak P", "tone START END FREQUENCY CYCLES" (seconds, Hz) for
each tone in order, and "alias DB AT" (dB, Hz).

A tone is a run of rising edges at a steady spacing. Its start is its first
edge, its end its last edge (rising or falling), its frequency the number
of rising edges less one over the time between the first and the last. The
alias figure is the strongest spectral component that is not at a harmonic
of the tone (nor below 20 Hz), in dB relative to the fundamental.
"""
import subprocess
import sys

import numpy as np


def read_wav(path):
    info = {}
    for key, flag in (('rate', '-r'), ('channels', '-c'), ('bits', '-b'), ('samples', '-s')):
        info[key] = int(subprocess.run(['sox', '--i', flag, path], check=True, capture_output=True,
                                       text=True).stdout.strip())
    raw = subprocess.run(['sox', path, '-t', 's16', '-e', 'signed-integer', '-'], check=True,
                         capture_output=True).stdout
    return info, np.frombuffer(raw, dtype='<i2').astype(np.float64)


def edges(samples, rate):
    """Each edge as (time in s, +1 rising or -1 falling): a peak of the
    sample-to-sample change, placed between samples by a parabola."""
    change = np.diff(samples)
    if len(change) < 3 or np.max(np.abs(change)) == 0:
        return []
    threshold = 0.3 * np.max(np.abs(change))
    found = []
    magnitude = np.abs(change)
    for i in np.nonzero(magnitude > threshold)[0]:
        if i == 0 or i == len(change) - 1:
            continue
        if magnitude[i] < magnitude[i - 1] or magnitude[i] <= magnitude[i + 1]:
            continue
        a, b, c = magnitude[i - 1], magnitude[i], magnitude[i + 1]
        offset = 0.5 * (a - c) / (a - 2 * b + c) if a - 2 * b + c != 0 else 0.0
        # change[i] lies between samples i and i+1.
        found.append(((i + 0.5 + offset) / rate, 1 if change[i] > 0 else -1))
    return found


def tones(found):
    rising = [t for t, sign in found if sign > 0]
    falling = [t for t, sign in found if sign < 0]
    groups = []
    for t in rising:
        if groups:
            group = groups[-1]
            if len(group) == 1:
                gap = t - group[-1]
                if gap < 0.05:
                    group.append(t)
                    continue
            else:
                spacing = group[-1] - group[-2]
                if abs((t - group[-1]) - spacing) < 0.02 * spacing + 2e-5:
                    group.append(t)
                    continue
        groups.append([t])
    result = []
    previous_end = -1.0
    for group in groups:
        if len(group) < 3:
            continue
        first, last = group[0], group[-1]
        spacing = (last - first) / (len(group) - 1)
        highs = [f - r for r in group for f in falling[np.searchsorted(falling, r):][:1] if f - r < spacing]
        high = float(np.median(highs)) if highs else spacing / 2
        # A tone that began with the line already high shows its fall first.
        start = first
        before = [f for f in falling if previous_end < f < first]
        if before and abs((first - before[-1]) - (spacing - high)) < 0.02 * spacing + 2e-5:
            start = before[-1] - high
        # The tone's last edge: the fall after its last rise; without one
        # the line was still high when the next tone took it.
        end = last
        after = [f for f in falling if last < f < last + high + 0.02 * spacing + 2e-5]
        if after:
            end = after[0]
        previous_end = end
        if result and result[-1]['end'] < start < result[-1]['end'] + 1 / result[-1]['frequency']:
            result[-1]['end'] = start
        result.append({'start': start, 'end': end, 'frequency': 1 / spacing, 'cycles': len(group) - 1})
    return result


def alias_figure(samples, rate, first, last, fundamental):
    part = samples[int(first * rate):int(last * rate)]
    n = len(part)
    k = np.arange(n) / n
    window = (0.35875 - 0.48829 * np.cos(2 * np.pi * k) + 0.14128 * np.cos(4 * np.pi * k)
              - 0.01168 * np.cos(6 * np.pi * k))
    spectrum = np.abs(np.fft.rfft(part * window))
    freqs = np.fft.rfftfreq(n, 1 / rate)
    guard = 5 * rate / n + 1  # the window's main lobe, and a little
    reference = np.max(np.where(np.abs(freqs - fundamental) < guard, spectrum, 0))
    harmonic = np.abs(freqs - np.round(freqs / fundamental) * fundamental) < guard
    rest = ~harmonic & (freqs > 20)
    worst = np.argmax(np.where(rest, spectrum, 0))
    return 20 * np.log10(spectrum[worst] / reference), float(freqs[worst])


def main():
    path = sys.argv[1]
    info, samples = read_wav(path)
    for key in ('rate', 'channels', 'bits', 'samples'):
        print(key, info[key])
    print('peak', int(np.max(np.abs(samples))) if len(samples) else 0)
    found = edges(samples, info['rate'])
    heard = tones(found)
    for t in heard:
        print('tone %.7f %.7f %.5f %d' % (t['start'], t['end'], t['frequency'], t['cycles']))
    if len(sys.argv) > 2 and sys.argv[2] == '--alias':
        first, last = float(sys.argv[3]), float(sys.argv[4])
        inside = [t for t in heard if t['start'] <= first and t['end'] >= last]
        fundamental = inside[0]['frequency'] if inside else 0.0
        figure, where = alias_figure(samples, info['rate'], first, last, fundamental)
        print('alias %.2f %.1f' % (figure, where))


if __name__ == '__main__':
    main()

#!/usr/bin/env python3
"""Generate the default input files in data/.

The numbers are a stylised calibration of Poland around the 1999 pension
reform: official-looking orders of magnitude, not official statistics.
See data/README.md for the sources and assumptions behind every file.

Conventions used by the model:
  * age index j = 1..80 stands for ages 20..99 (age = 19 + j);
  * period t = 1..381 stands for the years 1999..2379 (year = 1998 + t);
  * per-age files hold 80 lines, per-period files 381 lines;
  * the two age-by-period files (pi, N) hold 80*381 lines with the age
    index running fastest: line k is age j = (k-1) % 80 + 1 of period
    t = (k-1) // 80 + 1.

Every value is written with 17 significant digits so that it reads back
as exactly the same double.  The script is deterministic: running it
again rewrites byte-identical files.

The demography (births, survival, population) is also the program's own projection:
src/demography/projection.cpp runs the same arithmetic for a study with
[demography] variant = "baseline", and reproduces _data_N_vec.txt and
_data_pi_vec.txt to the last bit (test Demography.TheDefaultProjectionIsTheDefaultData;
docs/demography.md).  A change to one must be made to the other.

Usage: python3 tools/make_default_data.py   (from any directory)
"""

import math
import os
import sys

N_AGES = 80           # j = 1..80  ->  ages 20..99
N_PERIODS = 381       # t = 1..381 ->  years 1999..2379
FIRST_AGE = 20
FIRST_YEAR = 1999     # year of period 1

REPO_ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DATA_DIR = os.path.join(REPO_ROOT, "data")


def age_of(j):
    return 19 + j


def year_of(t):
    return 1998 + t


# ---------------------------------------------------------------------------
# Output
# ---------------------------------------------------------------------------

def fmt(x):
    if isinstance(x, int):
        return str(x)
    if not math.isfinite(x):
        raise ValueError("non-finite value %r" % (x,))
    return format(x, ".17g")


def write_values(name, values, expected_len):
    values = list(values)
    if len(values) != expected_len:
        raise ValueError("%s: %d values, expected %d"
                         % (name, len(values), expected_len))
    path = os.path.join(DATA_DIR, name)
    text = "".join(fmt(v) + "\n" for v in values)
    # newline="\n" keeps the files identical across platforms
    with open(path, "w", encoding="ascii", newline="\n") as f:
        f.write(text)


# ---------------------------------------------------------------------------
# Per-age profiles
# ---------------------------------------------------------------------------

def omega_tavrin():
    """Age-productivity profile, mean 1 over working ages 20..64."""
    raw = []
    for j in range(1, N_AGES + 1):
        a = age_of(j) - FIRST_AGE
        raw.append(math.exp(0.04 * a - 0.0008 * a * a))
    working = raw[:65 - FIRST_AGE]          # ages 20..64, 45 values
    mean = math.fsum(working) / len(working)
    return [w / mean for w in raw]


def omega_jeden():
    return [1.0] * N_AGES


def ofe_share():
    """Share of each age in the funded pillar in 1999."""
    out = []
    for j in range(1, N_AGES + 1):
        age = age_of(j)
        if age <= 29:
            out.append(1.0)
        elif age <= 49:
            out.append(0.6)
        else:
            out.append(0.0)
    return out


def init_cap():
    """Initial assets per person in 1999 (linear in age up to 49)."""
    return [0.8 * 0.1953 * (j - 1) if j <= 30 else 0.0
            for j in range(1, N_AGES + 1)]


# ---------------------------------------------------------------------------
# Per-period paths
# ---------------------------------------------------------------------------

def gamma_path():
    """Gross labour-augmenting growth factor."""
    return [1.0 + 0.015 + 0.025 * math.exp(-(t - 1) / 20.0)
            for t in range(1, N_PERIODS + 1)]


def jbar_path():
    """Last working age index: 42 (age 61) until 2013, then one more
    every third year from 2014, capped at 48 (age 67) from 2029."""
    out = []
    for t in range(1, N_PERIODS + 1):
        year = year_of(t)
        if year < 2014:
            out.append(42)
        else:
            out.append(42 + min(6, (year - 2014) // 3 + 1))
    return out


def t2switch_path(schedule, final):
    """Contribution rate to the funded pillar: 7.3% up to 2011, then the
    given year -> rate schedule, `final` after the last listed year."""
    out = []
    for t in range(1, N_PERIODS + 1):
        year = year_of(t)
        if year <= 2011:
            out.append(0.073)
        elif year in schedule:
            out.append(schedule[year])
        else:
            out.append(final)
    return out


T2SWITCH = {2012: 0.023, 2013: 0.028, 2014: 0.029, 2015: 0.031, 2016: 0.033}
T2SWITCH_13_3 = {2012: 0.023, 2013: 0.028}


# ---------------------------------------------------------------------------
# Demography
# ---------------------------------------------------------------------------

BIRTHS = {  # thousands of live births per calendar year
    1980: 693, 1981: 679, 1982: 702, 1983: 721, 1984: 699,
    1985: 678, 1986: 635, 1987: 606, 1988: 588, 1989: 563,
    1990: 548, 1991: 547, 1992: 516, 1993: 493, 1994: 482,
    1995: 433, 1996: 428, 1997: 412, 1998: 396, 1999: 382,
    2000: 378, 2001: 368, 2002: 354, 2003: 351, 2004: 356,
    2005: 364, 2006: 374, 2007: 388, 2008: 414, 2009: 418,
    2010: 413, 2011: 389, 2012: 387, 2013: 370, 2014: 376,
    2015: 370, 2016: 382, 2017: 403, 2018: 388, 2019: 375,
    2020: 355, 2021: 331, 2022: 305, 2023: 272, 2024: 252,
}

SURVIVAL_TO_20 = 0.985

# 1999 population (thousands) by five-year groups 20-24, ..., 95-99
POP_1999 = [3219, 2768, 2434, 2629, 3154, 3108, 2556, 1825,
            1768, 1685, 1431, 945, 462, 280, 75, 15]


def births(year):
    if year in BIRTHS:
        return float(BIRTHS[year])
    if year < min(BIRTHS):
        raise ValueError("no births recorded for %d" % year)
    if year <= 2035:                    # 252 in 2024 -> 240 in 2035
        return 252.0 + (240.0 - 252.0) * (year - 2024) / 11.0
    if year <= 2060:                    # 240 in 2035 -> 260 in 2060
        return 240.0 + (260.0 - 240.0) * (year - 2035) / 25.0
    return 260.0


MAKEHAM_A = 0.0004
GOMPERTZ_SLOPE = 0.095
LAST_AGE = FIRST_AGE + N_AGES - 1        # 99


def survival(x, b):
    """One-year survival at exact age x under Gompertz-Makeham."""
    mu = MAKEHAM_A + b * math.exp(GOMPERTZ_SLOPE * (x - FIRST_AGE))
    return math.exp(-mu)


def life_expectancy_20(b):
    """Period life expectancy at 20, truncated at 100.

    Person-years lived between 20 and 100 per person alive at 20, with
    deaths at mid-year: each age x = 20..99 contributes l(x)(1 + s(x))/2,
    i.e. a full year for those who survive it and half a year for those
    who die in it.  The table closes at 100: the last year, 99 -> 100, is
    counted like the others and the l(100) survivors add nothing beyond.
    """
    total = 0.0
    lx = 1.0
    for x in range(FIRST_AGE, LAST_AGE + 1):
        s = survival(x, b)
        total += lx * (1.0 + s) / 2.0
        lx *= s
    return total


def target_e20(year):
    """Life expectancy at 20: 54.5 (1999), 58.6 (2019), 64.0 (2060),
    linear in between, flat outside."""
    if year <= 1999:
        return 54.5
    if year <= 2019:
        return 54.5 + (58.6 - 54.5) * (year - 1999) / 20.0
    if year <= 2060:
        return 58.6 + (64.0 - 58.6) * (year - 2019) / 41.0
    return 64.0


def solve_b(e20):
    """Gompertz level B giving life expectancy e20 (bisection)."""
    lo, hi = 0.0, 0.01                  # e20(lo) > target > e20(hi)
    if not (life_expectancy_20(hi) < e20 < life_expectancy_20(lo)):
        raise ValueError("target e20 = %r out of range" % (e20,))
    for _ in range(200):
        mid = 0.5 * (lo + hi)
        if mid == lo or mid == hi:
            break
        if life_expectancy_20(mid) > e20:
            lo = mid                    # too many survivors: raise B
        else:
            hi = mid
    return 0.5 * (lo + hi)


_B_CACHE = {}


def gompertz_b(year):
    year = max(year, 1999)              # earlier years use 1999 rates
    year = min(year, 2060)              # flat after 2060
    if year not in _B_CACHE:
        _B_CACHE[year] = solve_b(target_e20(year))
    return _B_CACHE[year]


def survival_in(age, year):
    """Probability of surviving from `age` to `age`+1 during `year`."""
    return survival(age, gompertz_b(year))


def pi_matrix():
    """pi[t][j]: probability of surviving from 20 to age index j along
    the cohort's own path (index 0 unused in both dimensions)."""
    pi = [[0.0] * (N_AGES + 1) for _ in range(N_PERIODS + 1)]
    # period 1: the diagonal runs through years before 1999, which use
    # the 1999 rates, so it reduces to the 1999 period life table
    pi[1][1] = 1.0
    for j in range(2, N_AGES + 1):
        pi[1][j] = pi[1][j - 1] * survival_in(age_of(j) - 1, 1999)
    for t in range(2, N_PERIODS + 1):
        pi[t][1] = 1.0
        # survival from age 18+j to 19+j during year 1997+t
        for j in range(2, N_AGES + 1):
            pi[t][j] = pi[t - 1][j - 1] * survival_in(18 + j, 1997 + t)
    return pi


def n_matrix(pi):
    """Population (thousands) by age index and period; closed economy."""
    n = [[0.0] * (N_AGES + 1) for _ in range(N_PERIODS + 1)]
    for j in range(1, N_AGES + 1):
        n[1][j] = POP_1999[(j - 1) // 5] / 5.0
    for t in range(2, N_PERIODS + 1):
        n[t][1] = births(1978 + t) * SURVIVAL_TO_20
        for j in range(2, N_AGES + 1):
            n[t][j] = n[t - 1][j - 1] * pi[t][j] / pi[t - 1][j - 1]
    return n


def flatten(m):
    """Age-fastest layout: periods 1..381, ages 1..80 within each."""
    return [m[t][j] for t in range(1, N_PERIODS + 1)
            for j in range(1, N_AGES + 1)]


# ---------------------------------------------------------------------------

def main():
    global DATA_DIR
    # Optional argument: another output folder (the tests regenerate into a
    # temporary folder and compare with the committed files).
    if len(sys.argv) > 1:
        DATA_DIR = sys.argv[1]
    os.makedirs(DATA_DIR, exist_ok=True)
    write_values("_data_omega_tavrin.txt", omega_tavrin(), N_AGES)
    write_values("_data_omega_jeden.txt", omega_jeden(), N_AGES)
    write_values("_data_OFE.txt", ofe_share(), N_AGES)
    write_values("_data_init_cap.txt", init_cap(), N_AGES)
    write_values("_data_gamma.txt", gamma_path(), N_PERIODS)
    write_values("_data_jbar.txt", jbar_path(), N_PERIODS)
    write_values("_data_t2switch.txt",
                 t2switch_path(T2SWITCH, 0.035), N_PERIODS)
    write_values("_data_t2switch_13_3.txt",
                 t2switch_path(T2SWITCH_13_3, 0.0292), N_PERIODS)
    pi = pi_matrix()
    write_values("_data_pi_vec.txt", flatten(pi), N_AGES * N_PERIODS)
    write_values("_data_N_vec.txt", flatten(n_matrix(pi)),
                 N_AGES * N_PERIODS)


if __name__ == "__main__":
    main()

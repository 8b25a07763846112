#!/usr/bin/python3
"""Fits the polynomials of the ViT engine's erf and exp (src/analysis/inference/vit_engine_kernels.h).

Run by hand (needs Debian's python3-numpy); prints the float32 coefficients, highest power first,
and the largest error of the float evaluation over a dense sweep, in units in the last place.

  erf(x) = x + x * P(x^2)           for |x| < 0.875, P fitted to erf(x)/x - 1, relative error
  erf(x) = 1 - exp(Q(|x| - 0.875))  for 0.875 <= |x| <= 4, Q fitted to log(erfc(x)), weighted by
                                    erfc(x), the error it makes in erf
  exp(r) = 1 + r + r^2 * E(r)       for |r| <= ln(2) / 2, relative error

Each fit is a weighted minimax approximation by Lawson's iteratively reweighted least squares on
Chebyshev nodes.
"""

import math

import numpy as np

f32 = np.float32
SPLIT, TOP = 0.875, 4.0


def fit(degree, xs, target, weight, term):
    """Coefficients of sum c_k term(x)^k, lowest first, minimising max |error * weight|."""
    a = np.stack([term(xs) ** k for k in range(degree)], axis=1)
    w = np.full(len(xs), 1.0 / len(xs))
    for _ in range(200):
        root = np.sqrt(w) * weight
        c = np.linalg.lstsq(a * root[:, None], target * root, rcond=None)[0]
        error = np.abs((a @ c - target) * weight)
        w = w * error
        w /= w.sum()
    return [f32(v) for v in c]


def nodes(low, high, count=4000):
    return np.cos(np.linspace(0, math.pi, count)) * (high - low) / 2 + (high + low) / 2


def horner(coefficients, t):
    r = np.full_like(t, coefficients[-1])
    for c in reversed(coefficients[:-1]):
        r = (r * t + c).astype(f32)
    return r


def main():
    xs = nodes(1e-4, SPLIT)
    p = fit(6, xs, np.array([math.erf(x) / x - 1 for x in xs]), np.array([x / math.erf(x) for x in xs]),
            lambda x: x * x)
    xs = nodes(SPLIT, TOP)
    q = fit(7, xs, np.array([math.log(math.erfc(x)) for x in xs]), np.array([math.erfc(x) for x in xs]),
            lambda x: x - SPLIT)
    h = math.log(2) / 2
    xs = nodes(-h, h)
    xs = xs[np.abs(xs) > 1e-6]
    e = fit(5, xs, np.array([(math.exp(x) - 1 - x) / (x * x) for x in xs]),
            np.array([x * x / math.exp(x) for x in xs]), lambda x: x)
    for name, c in (("P", p), ("Q", q), ("E", e)):
        print(name, ", ".join("%.9gf" % v for v in reversed(c)))

    def erf32(x):
        a = np.minimum(np.abs(x), f32(TOP))
        near = (a + (a * horner(p, (a * a).astype(f32))).astype(f32)).astype(f32)
        far = (f32(1) - np.exp(horner(q, (a - f32(SPLIT)).astype(f32)).astype(np.float64)).astype(f32)).astype(f32)
        return np.where(a < f32(SPLIT), near, far)

    xs = np.linspace(0, 4.5, 2_000_001).astype(f32)
    exact = np.array([math.erf(float(x)) for x in xs])
    ulp = np.spacing(np.abs(exact).astype(f32)).astype(np.float64)
    print("erf, with exp correctly rounded: %.2f ulp" % np.max(np.abs(erf32(xs) - exact) / ulp))


if __name__ == "__main__":
    main()

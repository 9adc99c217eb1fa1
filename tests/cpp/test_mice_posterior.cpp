// Posterior draws of multiple imputation, checked by their moments over many
// draws against the closed forms of small worked cases.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>

#include "imputers/mice/posterior/category_draw.hpp"
#include "imputers/mice/posterior/matching.hpp"
#include "imputers/mice/posterior/normal_draw.hpp"
#include "imputers/mice/posterior/variates.hpp"

namespace {

using namespace mervo;
using namespace mervo::mice::posterior;

struct Sample {
    double mean = 0.0, var = 0.0;
};

template <class Draw>
Sample moments(std::size_t n, Draw&& draw) {
    double sum = 0.0, square = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double x = draw();
        sum += x;
        square += x * x;
    }
    const double mean = sum / static_cast<double>(n);
    return {mean, square / static_cast<double>(n) - mean * mean};
}

TEST(Variates, NormalAndChiSquareHaveTheirMoments) {
    Variates v(7, 0);
    const std::size_t n = 400000;
    const Sample z = moments(n, [&] { return v.normal(); });
    EXPECT_NEAR(z.mean, 0.0, 0.01);  // about 6 standard errors
    EXPECT_NEAR(z.var, 1.0, 0.015);
    // Shapes below one take the boosted road; 1.5 and 12.5 the squeeze alone.
    for (double df : {0.6, 3.0, 25.0}) {
        const Sample c = moments(n, [&] { return v.chi_square(df); });
        EXPECT_NEAR(c.mean, df, 6.0 * std::sqrt(2.0 * df / n)) << df;
        EXPECT_NEAR(c.var / (2.0 * df), 1.0, 0.05) << df;
    }
}

TEST(Variates, SameSeedAndStreamRepeatDifferentStreamsDiffer) {
    Variates a(3, 5), b(3, 5), c(3, 6);
    int same = 0;
    for (int i = 0; i < 100; ++i) {
        const double x = a.normal();
        EXPECT_EQ(x, b.normal());
        same += x == c.normal();
    }
    EXPECT_EQ(same, 0);
}

TEST(Variates, CategoriesFollowTheirWeights) {
    Variates v(11, 0);
    const Vector w{0.1, 0.0, 0.6, 0.3};
    std::map<std::size_t, int> count;
    const int n = 200000;
    for (int i = 0; i < n; ++i) ++count[v.category(w)];
    EXPECT_EQ(count[1], 0);
    for (std::size_t k : {0, 2, 3}) EXPECT_NEAR(count[k] / double(n), w[k], 0.006) << k;
}

// y = 1 + 2 x + e on 20 fixed rows; under the flat prior the draws have
// sigma^2 with mean RSS / (n - 4), slope and intercept centred on least squares
// with covariance RSS / (n - 4) (X'X)^-1, and a new y at x0 the variance
// RSS / (n - 4) (1 + [1 x0] (X'X)^-1 [1 x0]'). Forgetting the chi-square (or
// using n - 2) would be 12% off, beyond the 4% allowed.
TEST(NormDraw, MomentsMatchThePosteriorOfAWorkedRegression) {
    const std::size_t n = 20;
    Matrix x(n, 1);
    Vector y(n);
    std::mt19937_64 rng(1);
    std::normal_distribution<double> noise(0.0, 0.5);
    for (std::size_t i = 0; i < n; ++i) {
        x(i, 0) = static_cast<double>(i) / 4.0;
        y[i] = 1.0 + 2.0 * x(i, 0) + noise(rng);
    }
    double sx = 0, sxx = 0, sy = 0, sxy = 0;
    for (std::size_t i = 0; i < n; ++i) {
        sx += x(i, 0), sxx += x(i, 0) * x(i, 0), sy += y[i], sxy += x(i, 0) * y[i];
    }
    const double det = n * sxx - sx * sx;
    const double b1 = (n * sxy - sx * sy) / det, b0 = (sy - b1 * sx) / n;
    double rss = 0;
    for (std::size_t i = 0; i < n; ++i) rss += std::pow(y[i] - b0 - b1 * x(i, 0), 2);
    const double s2 = rss / (n - 4.0);
    const double v00 = sxx / det, v11 = n / det, v01 = -sx / det;
    const double x0 = 7.0;

    const NormalEquations eq = normal_equations(x, y);
    Variates v(5, 0);
    const std::size_t draws = 200000;
    double sum_s2 = 0, sum0 = 0, sum1 = 0, sq0 = 0, sq1 = 0, sum_y = 0, sq_y = 0;
    for (std::size_t d = 0; d < draws; ++d) {
        const CoefficientDraw c = draw_coefficients(eq, 0.0, v);
        if (d == 0) {
            EXPECT_NEAR(c.fitted[0], b0, 1e-10);
            EXPECT_NEAR(c.fitted[1], b1, 1e-10);
        }
        sum_s2 += c.sigma * c.sigma;
        sum0 += c.drawn[0], sq0 += c.drawn[0] * c.drawn[0];
        sum1 += c.drawn[1], sq1 += c.drawn[1] * c.drawn[1];
        const double fill = c.drawn[0] + c.drawn[1] * x0 + c.sigma * v.normal();
        sum_y += fill, sq_y += fill * fill;
    }
    const double m0 = sum0 / draws, m1 = sum1 / draws, my = sum_y / draws;
    EXPECT_NEAR(sum_s2 / draws / s2, 1.0, 0.02);
    EXPECT_NEAR(m0, b0, 6.0 * std::sqrt(s2 * v00 / draws));
    EXPECT_NEAR(m1, b1, 6.0 * std::sqrt(s2 * v11 / draws));
    EXPECT_NEAR((sq0 / draws - m0 * m0) / (s2 * v00), 1.0, 0.04);
    EXPECT_NEAR((sq1 / draws - m1 * m1) / (s2 * v11), 1.0, 0.04);
    const double predictive = s2 * (1.0 + v00 + 2.0 * x0 * v01 + x0 * x0 * v11);
    EXPECT_NEAR(my, b0 + b1 * x0, 6.0 * std::sqrt(predictive / draws));
    EXPECT_NEAR((sq_y / draws - my * my) / predictive, 1.0, 0.04);
}

// Ridge keeps the draws centred on the penalised solution (x'x + alpha)^-1 x'y
// of the centred data, with covariance sigma^2 (x'x + alpha)^-1.
TEST(NormDraw, RidgeCentresOnThePenalisedSolution) {
    Matrix x(4, 1);
    const Vector y{1.0, 2.5, 2.0, 4.5};
    for (std::size_t i = 0; i < 4; ++i) x(i, 0) = static_cast<double>(i);
    const NormalEquations eq = normal_equations(x, y);
    const double alpha = 3.0, xx = 5.0;  // centred x: -1.5, -0.5, 0.5, 1.5
    double xy = 0;
    for (std::size_t i = 0; i < 4; ++i) xy += (x(i, 0) - 1.5) * (y[i] - 2.5);
    Variates v(9, 0);
    const CoefficientDraw first = draw_coefficients(eq, alpha, v);
    EXPECT_NEAR(first.fitted[1], xy / (xx + alpha), 1e-12);
    EXPECT_NEAR(first.fitted[0], 2.5 - 1.5 * xy / (xx + alpha), 1e-12);
    const Sample slope = moments(200000, [&] { return draw_coefficients(eq, alpha, v).drawn[1]; });
    EXPECT_NEAR(slope.mean, xy / (xx + alpha), 0.01);
}

// One observed row: nothing is uncertain but nothing is fitted either, so the
// fill is that value; features without spread get no weight.
TEST(NormDraw, OneRowGivesItsValue) {
    Matrix x(1, 2);
    x(0, 0) = 3.0, x(0, 1) = -1.0;
    const NormalEquations eq = normal_equations(x, Vector{7.5});
    Variates v(1, 0);
    const CoefficientDraw c = draw_coefficients(eq, 0.0, v);
    EXPECT_EQ(c.sigma, 0.0);
    EXPECT_EQ(c.drawn[1], 0.0);
    EXPECT_EQ(c.drawn[2], 0.0);
    EXPECT_DOUBLE_EQ(c.drawn[0], 7.5);
}

// Collinear features cannot be solved unpenalised: the fallback ridge keeps the draws finite.
TEST(NormDraw, CollinearFeaturesStayFinite) {
    Matrix x(30, 2);
    Vector y(30);
    for (std::size_t i = 0; i < 30; ++i) {
        x(i, 0) = static_cast<double>(i);
        x(i, 1) = 2.0 * static_cast<double>(i);
        y[i] = static_cast<double>(i % 7);
    }
    Variates v(2, 0);
    const CoefficientDraw c = draw_coefficients(normal_equations(x, y), 0.0, v);
    for (double w : c.drawn) EXPECT_TRUE(std::isfinite(w));
}

TEST(Matching, DrawsUniformlyAmongTheFiveNearestDonors) {
    const Donors donors(Vector{6, 1, 4, 2, 5, 3}, Vector{60, 10, 40, 20, 50, 30});
    Variates v(4, 0);
    std::map<double, int> count;
    const int n = 100000;
    const Vector fills = donors.draw(Vector(n, 3.2), v);
    for (double f : fills) ++count[f];
    EXPECT_EQ(count.size(), 5u);
    EXPECT_EQ(count.count(60), 0u);
    for (const auto& [value, c] : count) EXPECT_NEAR(c / double(n), 0.2, 0.01) << value;
    // Between two donors at equal distance the lower one comes first: 3.5 takes 1..5.
    const Vector tie = donors.draw(Vector(2000, 3.5), v);
    for (double f : tie) EXPECT_NE(f, 60.0);
}

TEST(Matching, FewerDonorsThanThePoolAndNoDonors) {
    Variates v(4, 0);
    const Vector fills = Donors(Vector{1, 2}, Vector{-1, -2}).draw(Vector(1000, 100.0), v);
    int low = 0;
    for (double f : fills) low += f == -1;
    EXPECT_GT(low, 400);
    EXPECT_LT(low, 600);
    EXPECT_THROW(Donors(Vector{}, Vector{}).draw(Vector{1.0}, v), Fault);
    EXPECT_NO_THROW(Donors(Vector{}, Vector{}).draw(Vector{}, v));
}

// Classes 0 and 1 split by the sign of x, with overlap: the drawn categories
// follow the probabilities, and the drawn coefficients scatter around the
// optimum by the inverse Hessian (their spread shrinks as rows are added).
TEST(ClassDraw, CategoriesFollowTheSoftmaxAndCoefficientsScatter) {
    const auto table = [](std::size_t n) {
        Matrix x(n, 1);
        Vector y(n);
        std::mt19937_64 rng(3);
        std::normal_distribution<double> normal;
        for (std::size_t i = 0; i < n; ++i) {
            x(i, 0) = normal(rng);
            y[i] = x(i, 0) + normal(rng) > 0 ? 1.0 : 0.0;
        }
        return std::pair{x, y};
    };
    const auto spread = [&](std::size_t n) {
        const auto [x, y] = table(n);
        Variates v(8, 0);
        return moments(400, [&] {
            const ClassDraw c = draw_classifier(x, y, v);
            return (c.coef(1, 1) - c.coef(0, 1));
        });
    };
    const Sample small = spread(200), large = spread(3200);
    EXPECT_GT(small.var, 0.0);
    // A sixteenth of the variance with sixteen times the rows, within sampling error.
    EXPECT_NEAR(large.var / small.var, 1.0 / 16.0, 0.03);

    ClassDraw fixed{Matrix(2, 2, 0.0), {0, 1}, 0.0};
    fixed.coef(1, 1) = 1.0;  // P(class 1 | x) = 1 / (1 + exp(-x))
    Matrix rows(50000, 1, 0.5);
    Variates v(6, 0);
    const Vector codes = draw_categories(fixed, rows, v);
    double ones = 0;
    for (double c : codes) ones += c;
    EXPECT_NEAR(ones / codes.size(), 1.0 / (1.0 + std::exp(-0.5)), 0.01);
}

TEST(ClassDraw, SeparableClassesGiveFiniteDraws) {
    Matrix x(40, 1);
    Vector y(40);
    for (std::size_t i = 0; i < 40; ++i) {
        x(i, 0) = static_cast<double>(i);
        y[i] = i < 20 ? 0.0 : 2.0;
    }
    y[5] = 1.0;
    Variates v(1, 0);
    const ClassDraw c = draw_classifier(x, y, v);
    for (std::size_t r = 0; r < c.coef.rows(); ++r)
        for (std::size_t a = 0; a < c.coef.cols(); ++a) EXPECT_TRUE(std::isfinite(c.coef(r, a)));
    const Vector codes = draw_categories(c, x, v);
    for (double code : codes) EXPECT_TRUE(code == 0.0 || code == 1.0 || code == 2.0);
}

}  // namespace

// The penalised softmax classifier and the arg-max rule it predicts with.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "imputers/mice/solvers/argmax.hpp"
#include "imputers/mice/solvers/logistic_regression.hpp"
#include "tables.hpp"

namespace {

using namespace mervo;
using namespace mervo::mice;
using test_tables::table;

Matrix column(std::initializer_list<double> values) {
    Matrix m(values.size(), 1);
    std::size_t i = 0;
    for (double v : values) m(i++, 0) = v;
    return m;
}

// Class probabilities of the rows of x under the fitted scores (softmax).
Matrix probabilities(const LogisticRegression& lr, const Matrix& x) {
    const Matrix& coef = *lr.class_coefficients();
    Matrix out(x.rows(), coef.rows());
    for (std::size_t i = 0; i < x.rows(); ++i) {
        double total = 0.0;
        for (std::size_t k = 0; k < coef.rows(); ++k) {
            double s = coef(k, 0);
            for (std::size_t a = 0; a < x.cols(); ++a) s += coef(k, a + 1) * x(i, a);
            total += (out(i, k) = std::exp(s));
        }
        for (std::size_t k = 0; k < coef.rows(); ++k) out(i, k) /= total;
    }
    return out;
}

TEST(Argmax, HighestIndexWinsTiesAndNaNOrEmptyFault) {
    EXPECT_EQ(argmax(Vector{1, 3, 2}), 1u);
    EXPECT_EQ(argmax(Vector{0, 5, 5}), 2u);
    EXPECT_EQ(argmax(Vector{-std::numeric_limits<double>::infinity()}), 0u);
    EXPECT_THROW(argmax(Vector{}), Fault);
    EXPECT_THROW(argmax(Vector{1, std::nan(""), 2}), Fault);
}

TEST(LogisticRegression, CountsDistinctLabelsAsClasses) {
    struct Case {
        Vector y;
        std::uint64_t classes;
    };
    for (const Case& c : {Case{{0, 1, 2, 1}, 3}, Case{{0, 2, 2}, 2}, Case{{0.9, 1.7, -3.0}, 2}}) {
        LogisticRegression lr;
        Matrix x(c.y.size(), 1);
        for (std::size_t i = 0; i < c.y.size(); ++i) x(i, 0) = static_cast<double>(i);
        lr.fit(x, c.y);
        EXPECT_EQ(lr.n_classes(), c.classes);
    }
}

TEST(LogisticRegression, LabelsOutsideTheClassesAreNeverPredicted) {
    LogisticRegression lr;
    lr.fit(column({0, 1, 2}), {0, 2, 2});  // classes 0 and 1; label 2 belongs to neither
    EXPECT_EQ(lr.n_classes(), 2u);
    EXPECT_EQ(lr.predict(column({0, 1, 2, 10})), (Vector{0, 0, 0, 0}));  // class 1 has no row
    lr.fit(column({0, 1}), {5, 7});  // two classes, neither seen: every score ties
    EXPECT_EQ(lr.predict(column({0, 1})), (Vector{1, 1}));
}

// Probabilities of the penalised softmax (weights of the standardised features
// penalised by 1, intercepts free), from an independent reference solver.
TEST(LogisticRegression, MatchesTheReferenceOptimumForTwoAndThreeClasses) {
    LogisticRegression two;
    two.fit(column({0, 1, 2, 3, 4, 5}), {0, 0, 1, 0, 1, 1});
    const Matrix p2 = probabilities(two, column({-1, 2.5, 6}));
    const double expected2[] = {0.0852724800, 0.5, 0.9147275200};
    for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(p2(i, 1), expected2[i], 1e-6);

    LogisticRegression three;
    three.fit(table(12, 2, {0, 1, 1, 0, 2, 2, 3, 1, 4, 3, 5, 5, 6, 4, 7, 6, 2, 4, 6, 0, 3, 3, 5, 2}),
              {0, 0, 0, 1, 1, 1, 2, 2, 2, 0, 1, 2});
    const Matrix queries = table(3, 2, {1, 1, 4, 2, 7, 7});
    const Matrix p3 = probabilities(three, queries);
    const double expected3[3][3] = {{0.6990462835, 0.2291187593, 0.0718349572},
                                    {0.3101149451, 0.3953962586, 0.2944887963},
                                    {0.0024993871, 0.2097935982, 0.7877070148}};
    for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(p3(i, k), expected3[i][k], 1e-6);
    EXPECT_EQ(three.predict(queries), (Vector{0, 1, 2}));
}

// With free intercepts the fitted probabilities of each class add up to its
// count, whatever the penalty does to the weights.
TEST(LogisticRegression, FittedClassSharesEqualTheObservedOnes) {
    Matrix x(90, 2);
    Vector y(90);
    for (std::size_t i = 0; i < 90; ++i) {
        x(i, 0) = std::sin(static_cast<double>(i)) * 50 + 1000;  // far from zero, on purpose
        x(i, 1) = static_cast<double>(i % 7);
        y[i] = static_cast<double>((i * i) % 4 == 0 ? 0 : (i % 3 == 0 ? 1 : 2));
    }
    LogisticRegression lr;
    lr.fit(x, y);
    const Matrix p = probabilities(lr, x);
    for (std::size_t k = 0; k < 3; ++k) {
        double fitted = 0.0, observed = 0.0;
        for (std::size_t i = 0; i < 90; ++i) {
            fitted += p(i, k);
            observed += y[i] == static_cast<double>(k) ? 1.0 : 0.0;
        }
        EXPECT_NEAR(fitted, observed, 1e-5) << k;
    }
}

// The classifier reads its features where they lie: a window of a wider
// column-major table fits and predicts as its row-major copy, bit for bit.
TEST(LogisticRegression, AWindowOfAWiderTableFitsAsItsCopy) {
    Matrix wide(40, 4, Layout::ColMajor);
    Vector y(40);
    for (std::size_t i = 0; i < 40; ++i) {
        for (std::size_t j = 0; j < 4; ++j) wide(i, j) = std::cos(static_cast<double>(i * (j + 2)));
        y[i] = static_cast<double>(i % 3);
    }
    const MatrixView window(wide.data() + 40, 40, 2, 1, 80);  // columns 1 and 3
    const Matrix copy = copy_as(window, Layout::RowMajor);
    LogisticRegression a, b;
    a.fit(window, y);
    b.fit(copy, y);
    const Matrix& ca = *a.class_coefficients();
    const Matrix& cb = *b.class_coefficients();
    ASSERT_EQ(ca.size(), cb.size());
    for (std::size_t k = 0; k < ca.rows(); ++k)
        for (std::size_t c = 0; c < ca.cols(); ++c) EXPECT_EQ(ca(k, c), cb(k, c));
    EXPECT_EQ(a.predict(window), b.predict(copy));
}

// Ordered classes along one feature: the middle class wins in the middle
// (least squares on indicators never predicted it there).
TEST(LogisticRegression, PredictsTheMiddleOfThreeOrderedClasses) {
    LogisticRegression lr;
    Matrix x(60, 1);
    Vector y(60);
    for (std::size_t i = 0; i < 60; ++i) {
        x(i, 0) = static_cast<double>(i);
        y[i] = static_cast<double>(i / 20);  // 0 below 20, 1 below 40, 2 above
    }
    lr.fit(x, y);
    EXPECT_EQ(lr.predict(column({-5, 10, 25, 30, 35, 50, 65})), (Vector{0, 0, 1, 1, 1, 2, 2}));
}

// Separable classes: the penalty keeps every coefficient finite, and the
// boundary falls between the classes.
TEST(LogisticRegression, SeparableClassesStayFinite) {
    LogisticRegression lr;
    lr.fit(column({-3, -2, -1, 1, 2, 3}), {0, 0, 0, 1, 1, 1});
    const Matrix& coef = *lr.class_coefficients();
    for (std::size_t i = 0; i < coef.size(); ++i) EXPECT_TRUE(std::isfinite(coef.data()[i]));
    EXPECT_EQ(lr.predict(column({-100, -0.5, 0.5, 100})), (Vector{0, 0, 1, 1}));
    const Matrix p = probabilities(lr, column({-3, 3}));
    EXPECT_GT(p(0, 0), 0.9);
    EXPECT_GT(p(1, 1), 0.9);
}

// Many classes seen once each (an identifier column): only the cells allowed
// are fitted, the most frequent classes first, and the rest never predicted.
TEST(LogisticRegression, ManyRareClassesFitOnlyTheMostFrequent) {
    const std::size_t n = 3000;
    Matrix x(n + 40, 1);
    Vector y(n + 40);
    for (std::size_t i = 0; i < n; ++i) {
        x(i, 0) = static_cast<double>(i % 13);
        y[i] = static_cast<double>(i + 2);  // codes 2 .. n + 1, once each
    }
    for (std::size_t i = n; i < n + 40; ++i) {  // codes 0 and 1, twenty times each
        x(i, 0) = i % 2 == 0 ? -50.0 : 50.0;
        y[i] = static_cast<double>(i % 2);
    }
    LogisticRegression lr;
    lr.fit(x, y);
    EXPECT_EQ(lr.n_classes(), n + 2);
    const auto& classes = lr.classes();
    EXPECT_LT(classes.size(), n);
    EXPECT_GE(classes.size() * classes.size(), softmax_cells / 2);
    EXPECT_EQ(classes[0], 0u);
    EXPECT_EQ(classes[1], 1u);
    EXPECT_TRUE(std::is_sorted(classes.begin(), classes.end()));
    EXPECT_EQ(lr.predict(column({-50, 50})), (Vector{0, 1}));
}

// A refit of the same classes (Mice's next round) starts from the previous
// coefficients; it reaches the optimum a fresh fit reaches, whatever the
// features did in between (shifted and rescaled here), and a refit of other
// classes starts afresh.
TEST(LogisticRegression, RefitsReachTheOptimumOfAFreshFit) {
    Matrix x(120, 3), moved(120, 3);
    Vector y(120), other(120);
    for (std::size_t i = 0; i < 120; ++i) {
        for (std::size_t a = 0; a < 3; ++a) {
            x(i, a) = std::sin(static_cast<double>(i * (a + 3)));
            moved(i, a) = 40.0 + 7.0 * x(i, a) + 0.3 * std::cos(static_cast<double>(i + a));
        }
        y[i] = static_cast<double>(x(i, 0) + x(i, 1) > 0.5 ? 2 : (x(i, 2) > 0 ? 1 : 0));
        other[i] = static_cast<double>(i % 2);
    }
    for (const Vector* labels : {&y, &other}) {
        LogisticRegression refit, fresh;
        refit.fit(x, y);
        refit.fit(moved, *labels);
        fresh.fit(moved, *labels);
        const Matrix& a = *refit.class_coefficients();
        const Matrix& b = *fresh.class_coefficients();
        ASSERT_EQ(a.rows(), b.rows());
        for (std::size_t k = 0; k < a.rows(); ++k)
            for (std::size_t c = 0; c < a.cols(); ++c) EXPECT_NEAR(a(k, c), b(k, c), 1e-6 * (1.0 + std::abs(b(k, c))));
        EXPECT_EQ(refit.predict(moved), fresh.predict(moved));
    }
}

// A feature near the largest doubles overflows the curvature: the fit still
// ends, by the gradient alone, instead of handing LAPACK a NaN.
TEST(LogisticRegression, FeaturesNearTheLargestDoublesStillFit) {
    Matrix x(6, 1);
    const double values[] = {1.5, 0.0, -0.0, 4.0, 1e300, 2.0};
    Vector y{0.0, 1.0, 2.0, 0.0, 1.0, 2.0};
    for (std::size_t i = 0; i < 6; ++i) x(i, 0) = values[i];
    LogisticRegression model;
    EXPECT_NO_THROW(model.fit(x, y));
    const Vector predicted = model.predict(x);
    for (double v : predicted) EXPECT_TRUE(v == 0.0 || v == 1.0 || v == 2.0) << v;
}

TEST(LogisticRegression, OneClassAlwaysPredictsZero) {
    LogisticRegression lr;
    lr.fit(column({1, 2, 3}), {4, 4, 4});
    EXPECT_EQ(lr.predict(column({-100, 0, 100})), (Vector{0, 0, 0}));
}

TEST(LogisticRegression, EqualTopScoresGoToTheHighestClass) {
    // Without features each class scores its log share: classes 1 and 2 tie.
    LogisticRegression lr;
    lr.fit(Matrix(5, 0), {0, 1, 1, 2, 2});
    EXPECT_EQ(lr.predict(Matrix(2, 0)), (Vector{2, 2}));
}

TEST(LogisticRegression, StatesBeforeAndWithoutFit) {
    LogisticRegression lr;
    EXPECT_FALSE(lr.coefficients().has_value());
    try {
        lr.predict(column({1}));
        FAIL() << "no fault";
    } catch (const Fault& e) {
        EXPECT_STREQ(e.what(), "Call fit first!");
    }
    lr.fit(Matrix(0, 1), {});
    EXPECT_EQ(lr.n_classes(), 0u);
    EXPECT_TRUE(lr.predict(Matrix(0, 1)).empty());
    EXPECT_THROW(lr.predict(column({1})), Fault);  // nothing to choose from
    EXPECT_THROW(lr.coefficients(), Fault);          // no row 0
}

TEST(LogisticRegression, ClonesAreIndependent) {
    LogisticRegression lr;
    const auto before = lr.clone();
    lr.fit(column({0, 1, 2, 3}), {0, 0, 1, 1});
    EXPECT_FALSE(before->coefficients().has_value());
    before->fit(column({0, 1, 2}), {0, 1, 2});
    EXPECT_EQ(lr.n_classes(), 2u);
    EXPECT_EQ(lr.predict(column({3.5})), (Vector{1}));
}

}  // namespace

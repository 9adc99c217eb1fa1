// The one-versus-rest classifier and the arg-max rule it predicts with.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "imputer/mice/backend/argmax.hpp"
#include "imputer/mice/backend/logistic_regression.hpp"

namespace {

using namespace mervo;
using namespace mervo::mice;

Matrix column(std::initializer_list<double> values) {
    Matrix m(values.size(), 1);
    std::size_t i = 0;
    for (double v : values) m(i++, 0) = v;
    return m;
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
        EXPECT_EQ(lr.class_coefficients()->rows(), c.classes);
    }
}

TEST(LogisticRegression, LabelsOutsideTheClassesAreNeverPredicted) {
    LogisticRegression lr;
    lr.fit(column({0, 1, 2}), {0, 2, 2});  // classes 0 and 1; label 2 belongs to neither
    const Matrix& coef = *lr.class_coefficients();
    EXPECT_NEAR(coef(1, 0), 0.0, 1e-12);
    EXPECT_NEAR(coef(1, 1), 0.0, 1e-12);
    for (double v : lr.predict(column({0, 1, 2, 10}))) EXPECT_TRUE(v == 0.0 || v == 1.0);
}

TEST(LogisticRegression, SeparatesClassesAlongAFeature) {
    LogisticRegression lr;
    Matrix x(60, 1);
    Vector y(60);
    for (std::size_t i = 0; i < 60; ++i) {
        x(i, 0) = static_cast<double>(i);
        y[i] = static_cast<double>(i / 20);  // 0 below 20, 1 below 40, 2 above
    }
    lr.fit(x, y);
    EXPECT_EQ(lr.predict(column({-5, 65})), (Vector{0, 2}));
}

TEST(LogisticRegression, OneClassAlwaysPredictsZero) {
    LogisticRegression lr;
    lr.fit(column({1, 2, 3}), {4, 4, 4});
    EXPECT_EQ(lr.predict(column({-100, 0, 100})), (Vector{0, 0, 0}));
}

TEST(LogisticRegression, EqualTopScoresGoToTheHighestClass) {
    // Without features each class scores its frequency: classes 1 and 2 tie.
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

// Ridge: weights from the penalised system of the centred data, intercept after.
#include "imputers/mice/solvers/ridge.hpp"

#include "core/grain.hpp"
#include "core/lapack.hpp"
#include "imputers/mice/solvers/least_squares.hpp"

namespace mervo::mice {

void Ridge::fit(MatrixView x, const Vector& y) {
    const std::size_t n = x.rows(), p = x.cols();
    if (n == 0) absent_fault("column means of a Ridge fit without rows");
    if (y.size() != n)
        fault("Ridge: x has " + std::to_string(n) + " rows but y has " + std::to_string(y.size()) + " values");
    // The penalised normal equations (X'X + alpha I) w = X'y of the centred data
    // equal V diag(s / (s^2 + alpha)) U'y; a tall, well-conditioned system takes
    // them by Cholesky, anything else the SVD itself.
    const CrossProducts products = cross_products(x, column_of(y), true);
    std::optional<Matrix> normal;
    if (grain::normal_equations_pay_off(n, p + 1)) normal = solve_normal(products, alpha_);
    Vector w = normal ? Vector(normal->data(), normal->data() + p) : ridge_svd(x, products.x_mean, y, alpha_);
    Vector out;
    out.reserve(p + 1);
    if (bias_) {
        double sum = 0.0;
        for (double v : y) sum += v;
        out.push_back(sum / static_cast<double>(n) - blas::dot(p, products.x_mean.data(), w.data()));
    }
    out.insert(out.end(), w.begin(), w.end());
    coefficients_ = std::move(out);
}

std::unique_ptr<Solver> Ridge::clone() const {
    auto out = std::make_unique<Ridge>(alpha_, bias_);
    out->coefficients_ = coefficients_;
    return out;
}

}  // namespace mervo::mice

// The Python surface of one imputer class, written once: the class name and
// its constructor parameters, each bound to a field of the core settings
// record, which also holds its default. The argument parser's signatures and
// the text signatures of the docstrings are generated from this table.
#pragma once

#include <cstdint>
#include <optional>
#include <type_traits>
#include <string>
#include <vector>

#include "python/args.hpp"

namespace mervo::py {

/// One constructor parameter, stored in a field of the settings record S.
template <class S>
struct Parameter {
    const char* name;
    /// Converts an argument given for the parameter into the field.
    void (*read)(S& settings, PyObject* value, const char* name);
    /// The field's default as the text signature shows it.
    std::string (*shown)(const S& defaults);
};

namespace detail {

template <class M>
struct member;
template <class S, class T>
struct member<T S::*> {
    using settings = S;
    using type = T;
};

/// The conversion a field of type T takes its argument through.
template <class T>
T convert(PyObject* value, const char* name) {
    if constexpr (std::is_same_v<T, std::uint64_t>) return to_u64(value, name);
    else if constexpr (std::is_same_v<T, double>) return to_f64(value, name);
    else if constexpr (std::is_same_v<T, std::string>) return to_text(value, name);
    else if constexpr (std::is_same_v<T, std::optional<std::uint64_t>>) return to_optional_u64(value, name);
    else if constexpr (std::is_same_v<T, std::vector<double>>) return to_f64_list(value, name);
    else {
        static_assert(std::is_same_v<T, bool>, "a bool field is the encoding flag");
        return to_encoding_flag(value, name);
    }
}

std::string shown(std::uint64_t v);
std::string shown(double v);
std::string shown(const std::string& v);
std::string shown(const std::optional<std::uint64_t>& v);
std::string shown(const std::vector<double>& v);
/// The encoding flag: off is shown as its default argument None.
std::string shown(bool v);

}  // namespace detail

/// The parameter `name` stored in the settings field `Field`.
template <auto Field>
auto parameter(const char* name) {
    using S = typename detail::member<decltype(Field)>::settings;
    using T = typename detail::member<decltype(Field)>::type;
    return Parameter<S>{
        name,
        [](S& settings, PyObject* value, const char* n) { settings.*Field = detail::convert<T>(value, n); },
        [](const S& defaults) { return detail::shown(defaults.*Field); },
    };
}

/// A class's name, its constructor parameters in order, the name of the
/// argument of `fit`, and the module the class belongs to.
template <class S>
class Surface {
public:
    Surface(const char* name, std::vector<Parameter<S>> parameters, const char* fit_argument = "data",
            const char* module = "mervo")
        : name_(name), qualified_name_(std::string(module) + "." + name_), parameters_(std::move(parameters)),
          new_sig_{name_ + ".__new__()", names(), 0},
          fit_sig_{name_ + ".fit()", {fit_argument}, 1},
          transform_sig_{name_ + ".transform()", {"data"}, 1},
          class_doc_(text_signature()),
          fit_doc_(std::string("fit($self, ") + fit_argument + ")\n--\n\n") {}

    const std::string& name() const noexcept { return name_; }
    /// "<module>.<Class>", the name the class object is made under.
    const char* qualified_name() const noexcept { return qualified_name_.c_str(); }
    const Signature& fit_signature() const noexcept { return fit_sig_; }
    const Signature& transform_signature() const noexcept { return transform_sig_; }
    /// "<Class>(<parameter>=<default>, ...)" as a docstring text signature.
    const char* class_doc() const noexcept { return class_doc_.c_str(); }
    const char* fit_doc() const noexcept { return fit_doc_.c_str(); }
    static constexpr const char* transform_doc = "transform($self, data)\n--\n\n";

    /// The settings the constructor arguments give: defaults where none is given.
    S settings(PyObject* args, PyObject* kwargs) const {
        const Bound bound = bind(new_sig_, args, kwargs);
        S settings;
        for (std::size_t p = 0; p < parameters_.size(); ++p)
            if (bound[p] != nullptr) parameters_[p].read(settings, bound[p], parameters_[p].name);
        return settings;
    }

private:
    std::vector<const char*> names() const {
        std::vector<const char*> out;
        for (const Parameter<S>& p : parameters_) out.push_back(p.name);
        return out;
    }

    std::string text_signature() const {
        const S defaults{};
        std::string out = name_ + "(";
        for (std::size_t p = 0; p < parameters_.size(); ++p)
            out += (p > 0 ? ", " : "") + std::string(parameters_[p].name) + "=" + parameters_[p].shown(defaults);
        return out + ")\n--\n\n";
    }

    std::string name_, qualified_name_;
    std::vector<Parameter<S>> parameters_;
    Signature new_sig_, fit_sig_, transform_sig_;
    std::string class_doc_, fit_doc_;
};

}  // namespace mervo::py

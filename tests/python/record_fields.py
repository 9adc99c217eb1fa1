"""Where each field of a state record lies, for tests that forge one field at a
time: fields(record) gives {path: (offset, kind)} for every atom of the payload,
paths like "forests/0/trees/1/node/3/value" or "passes/2/3/inner/coefficients/len"."""
import struct

HEADER = 21


class _Walk:
    def __init__(self, record: bytes):
        self.data, self.at, self.found = record, HEADER, {}
        self.version = struct.unpack_from("<I", record, 8)[0]

    def atom(self, path, kind, size):
        self.found[path] = (self.at, kind)
        value = self.data[self.at:self.at + size]
        self.at += size
        return value

    def u8(self, path):
        return self.atom(path, "u8", 1)[0]

    def u64(self, path):
        return struct.unpack("<Q", self.atom(path, "u64", 8))[0]

    def f64(self, path):
        return struct.unpack("<d", self.atom(path, "f64", 8))[0]

    def boolean(self, path):
        return self.atom(path, "bool", 1)[0] == 1

    def text(self, path):
        n = self.u64(path + "/len")
        return self.atom(path, "text", n)

    def f64_list(self, path):
        for k in range(self.u64(path + "/len")):
            self.f64(f"{path}/{k}")

    def u64_list(self, path):
        for k in range(self.u64(path + "/len")):
            self.u64(f"{path}/{k}")

    def matrix(self, path):
        self.u8(path + "/layout")
        rows, cols = self.u64(path + "/rows"), self.u64(path + "/cols")
        for k in range(rows * cols):
            self.f64(f"{path}/{k}")

    def optional(self, path, item):
        if self.boolean(path + "/present"):
            item(path)

    def texts(self, path):
        for k in range(self.u64(path + "/len")):
            self.text(f"{path}/{k}")

    def fitted_columns(self, path):
        self.optional(path + "/names", self.texts)
        self.u64_list(path + "/text_columns")
        for k in range(self.u64(path + "/texts/len")):
            self.texts(f"{path}/texts/{k}")

    def common(self, path=""):
        self.boolean(path + "encoding")
        self.boolean(path + "fitted")

    def simple(self, path=""):
        self.optional(path + "fill_values", self.f64_list)
        self.common(path)
        self.fitted_columns(path + "columns")

    def tree(self, path):
        if not self.boolean(path + "/root"):
            return
        pending, node = 1, 0
        while pending:
            pending -= 1
            if self.u8(f"{path}/node/{node}/tag") == 0:
                self.f64(f"{path}/node/{node}/value")
            else:
                self.u64(f"{path}/node/{node}/feature")
                self.f64(f"{path}/node/{node}/threshold")
                pending += 2
            node += 1

    def forest(self, path):
        self.u8(path + "/kind")
        for name in ("n_trees", "max_depth", "min_samples_leaf", "seed"):
            self.u64(f"{path}/{name}")
        for t in range(self.u64(path + "/trees/len")):
            self.tree(f"{path}/trees/{t}")

    def chacha(self, path):
        for k in range(8 + 2 + 16):
            self.u64(f"{path}/{k}")
        self.u8(path + "/next")

    def solver(self, path):
        kind = self.u8(path + "/kind")
        if kind == 4:
            self.solver_body(path + "/inner", self.u8(path + "/inner/kind"))
            self.u64(path + "/pool")
            self.pmm_targets(path + "/targets")
            self.boolean(path + "/poisoned")
            for k in range(4):
                self.u64(f"{path}/generator/{k}")
        else:
            self.solver_body(path, kind)

    def pmm_targets(self, path):
        tag = self.u8(path + "/tag")
        if tag == 1:
            self.f64_list(path)

    def solver_body(self, path, kind):
        if kind == 2:
            self.f64(path + "/alpha")
        self.boolean(path + "/bias")
        if kind in (1, 2):
            self.optional(path + "/coefficients", self.f64_list)
        else:
            self.u64(path + "/n_classes")
            self.optional(path + "/class_coefficients", self.matrix)
            self.u64_list(path + "/classes")


def _simple(w):
    w.simple()


def _constant(w):
    w.f64("value")
    w.common()


def _knn(w):
    w.optional("donors", w.matrix)
    w.optional("categorical", w.u64_list)
    w.optional("numerical", w.u64_list)
    w.u8("metric")
    w.optional("spans", w.f64_list)
    w.u64("k")
    w.u8("weights")
    w.common()
    w.fitted_columns("columns")


def _mice(w):
    for k in range(w.u64("passes/len")):
        for j in range(w.u64(f"passes/{k}/len")):
            w.optional(f"passes/{k}/{j}", w.solver)
    w.u64_list("modelled")
    w.u64("n_columns")
    w.simple("means/")
    w.optional("categorical", w.u64_list)
    w.solver("backend")
    w.solver("classifier")
    w.boolean("normal_equations")
    w.u64("max_iter")
    w.common()
    w.fitted_columns("columns")


def _missforest(w):
    for j in range(w.u64("forests/len")):
        w.forest(f"forests/{j}")
    w.simple("means/")
    for name in ("n_trees", "max_depth", "min_samples_leaf"):
        w.u64(name)
    w.chacha("generator")
    w.u64_list("features")
    w.u64("passes")
    w.boolean("fitted")
    w.boolean("encoding")
    w.fitted_columns("columns")
    w.optional("fitted_table", w.matrix)
    w.optional("fitted_filling", w.matrix)


_PAYLOADS = {1: _simple, 2: _constant, 3: _knn, 4: _mice, 5: _missforest}


def fields(record: bytes) -> dict:
    """Every atom of the record's payload by path: (offset, kind)."""
    w = _Walk(record)
    _PAYLOADS[record[12]](w)
    if w.at != len(record) - 8:
        raise ValueError(f"the walk ended at {w.at}, the payload at {len(record) - 8}")
    return w.found

# The missForest loop over ranger, as a peer for bench_missforest_ranger.py:
# mean-fill, then rounds of one forest per column with gaps (fewest gaps
# first, each column's new filling used at once), until the change of the
# filling stops shrinking; the filling before that round is the result.
# Arguments: table (float64, row-major), rows, cols, trees, most rounds,
# output file, threads.
args <- commandArgs(trailingOnly = TRUE)
n <- as.integer(args[2]); p <- as.integer(args[3])
trees <- as.integer(args[4]); most <- as.integer(args[5])
threads <- as.integer(args[7])
suppressMessages(library(ranger))
x <- matrix(readBin(args[1], "double", n * p), nrow = n, byrow = TRUE)
colnames(x) <- paste0("v", seq_len(p))
gaps <- is.na(x)
filled <- x
for (j in seq_len(p)) filled[gaps[, j], j] <- mean(x[, j], na.rm = TRUE)
visit <- order(colSums(gaps))
start <- proc.time()
last <- Inf
rounds <- 0
grown <- 0
repeat {
  before <- filled
  for (j in visit) {
    if (!any(gaps[, j])) next
    seen <- !gaps[, j]
    fit <- ranger(x = filled[seen, -j, drop = FALSE], y = filled[seen, j], num.trees = trees,
                  mtry = floor((p - 1) / 3), min.node.size = 5, num.threads = threads, seed = rounds * p + j,
                  verbose = FALSE)
    filled[!seen, j] <- predict(fit, data = filled[!seen, -j, drop = FALSE], num.threads = threads)$predictions
    grown <- grown + trees
  }
  rounds <- rounds + 1
  change <- sum((filled - before)^2) / sum(filled^2)
  if (change >= last) { filled <- before; break }
  last <- change
  if (rounds >= most) break
}
used <- proc.time() - start
writeBin(as.vector(t(filled)), args[6])
cat(sprintf("%.4f %.4f %d %d\n", used[["elapsed"]], used[["user.self"]] + used[["sys.self"]], rounds, grown))

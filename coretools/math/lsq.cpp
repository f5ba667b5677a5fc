// Least-squares solver object.
//
// Projections are computed once per candidate over its significant
// components; every sum skips zero products, so sparse rows cost little.
//
// Divisions, in order:
//   1. Helpers
//   2. Construction and reset
//   3. Candidate rows
//   4. The basis and the row stack
//   5. Norms and checks
//   6. Orthogonalisation, minimum-norm solutions and projections

#include <cmath>

#include "coretools/math/arrays.h"
#include "coretools/math/lsq.h"
#include "coretools/math/vector.h"
#include "math_internal.h"

// ===========================================================================
// 1. Helpers
// ===========================================================================

namespace {

// Reads how many vectors group g holds once the given row is on the stack. Row -1 is the empty
// stack and answers 0, so counts is not read before a first row is in.
int count_at(const so_object* o, int row, int g) {
    return row < 0 ? 0 : o->counts[row * o->groups + g];
}

// Each group owns max_rows consecutive slots of n doubles. With n = 3 and max_rows = 2, slot 1 of
// group 1 starts at (1 * 2 + 1) * 3 = 9.
double* vec(const so_object* o, int g, int j) {
    return o->basis + (static_cast<long>(g) * o->max_rows + j) * o->n;
}

// Entries of v below sqrt(s) tol are zeroed and their squares taken from s;
// v is scaled to unit length. Answers that length.
double trim_and_normalize(int n, double* v, double tol) {
    double s = so_sum_squares(n, v);
    // The cut is relative to the vector's own length. With tol = 1e-9 / sqrt(n) the dropped
    // squares add up to less than 1e-18 of s, so the direction hardly moves.
    double u = std::sqrt(s) * tol;
    for (int i = 0; i < n; ++i) {
        if (v[i] != 0 && std::fabs(v[i]) < u) {
            s -= v[i] * v[i];
            v[i] = 0;
        }
    }
    double len = std::sqrt(s);
    // A zero vector stays zero and answers 0; scaling it by 1 / 0 would fill it with NaN.
    if (len > 0) {
        vectorn_scale(n, 1.0 / len, v, v);
    }
    return len;
}

}  // namespace

// ===========================================================================
// 2. Construction and reset
// ===========================================================================

so_object* so_construct(int n, int max_rows, int has_values, int groups, double reorth_tol) {
    if (groups < 1 || groups > 1000) {
        dbg_err_crash("so_construct()", "unreasonable number of groups");
    }
    // Without a group every later group-0 access would run outside the
    // arrays: refused.
    if (groups < 1 || n < 0) {
        return nullptr;
    }
    so_object* o = static_cast<so_object*>(getmem(sizeof(so_object)));
    if (!o) {
        return nullptr;
    }
    // A space of n dimensions holds at most n orthonormal vectors, so a larger request is cut:
    // max_rows 10 with n 3 gives 3. The cut figure is what the object keeps, both as the limit of
    // the row stack and as the stride of basis and proj.
    int rows = max_rows < n ? max_rows : n;
    rows = rows < 0 ? 0 : rows;
    o->row = -1;
    o->n = n;
    o->max_rows = rows;
    o->has_values = has_values;
    o->groups = groups;
    size_t g = static_cast<size_t>(groups), r = static_cast<size_t>(rows),
           nn = static_cast<size_t>(n);
    // The extra element in each array keeps the request above zero bytes when n or rows is 0.
    o->level = static_cast<int*>(getmem(sizeof(int) * (r + 1)));
    o->basis = static_cast<double*>(getmem(sizeof(double) * (nn * r * g + 1)));
    o->counts = static_cast<int*>(getmem(sizeof(int) * (g * r + 1)));
    o->values = has_values ? static_cast<double*>(getmem(sizeof(double) * (r + 1))) : nullptr;
    o->candidate = static_cast<double*>(getmem(sizeof(double) * (nn + 1)));
    o->nonzero = static_cast<int*>(getmem(sizeof(int) * (nn + 1)));
    o->proj = static_cast<double*>(getmem(sizeof(double) * (g * r + 1)));
    o->candidate_value = 0;
    o->nonzero_count = 0;
    o->candidate_norm = 0;
    // Dividing by sqrt(n) bounds the joint effect of n dropped entries, not that of one: n = 4
    // gives 5e-10.
    o->zero_tol = n >= 1 ? 1e-9 / std::sqrt(static_cast<double>(n)) : 0.0;
    o->reorth_tol = reorth_tol;
    // The test waits until every pointer field is assigned, because so_destroy reads them all.
    if (!o->level || !o->basis || !o->counts || (has_values && !o->values) || !o->candidate ||
        !o->nonzero || !o->proj) {
        so_destroy(&o);
    }
    return o;
}

// Takes the address of the caller's pointer and hands that same address to relmem for the object
// itself. The member arrays go first, since they are reached through the object. The values array
// is null in an object built without values.
void so_destroy(so_object** object) {
    so_object* o = *object;
    if (!o) {
        return;
    }
    rlsmem(o->level);
    rlsmem(o->basis);
    rlsmem(o->counts);
    rlsmem(o->values);
    rlsmem(o->candidate);
    rlsmem(o->nonzero);
    rlsmem(o->proj);
    relmem(object);
}

// Empties the stack by moving its top to -1. The arrays keep their contents and are overwritten as
// new rows come in.
so_object* so_reset(so_object* o) {
    o->row = -1;
    return o;
}

// ===========================================================================
// 3. Candidate rows
// ===========================================================================

so_object* so_set_candidate(so_object* o, const double* row, double value) {
    // Prepares the state that so_residual_sq, so_find_residual_drop and
    // so_incorporate_candidate_row read. The products in proj belong to the basis at the current
    // top. They still hold after a pop, since the lower row's vectors are a prefix, but not after
    // a push or an incorporation; set the candidate again then.
    int n = o->n;
    vectorn_copy(n, row, o->candidate);
    if (o->has_values) {
        o->candidate_value = value;
    }
    double s = so_sum_squares(n, row);
    double t = std::sqrt(s) * o->zero_tol;
    o->nonzero_count = 0;
    for (int i = 0; i < n; ++i) {
        if (row[i] == 0) {
            continue;
        }
        // A negligible entry leaves both the norm and the index list, so the norm and the
        // projections describe the same trimmed row. The copy in o->candidate still has it.
        if (std::fabs(row[i]) < t) {
            s -= row[i] * row[i];
        } else {
            o->nonzero[o->nonzero_count++] = i;
        }
    }
    o->candidate_norm = std::sqrt(s);
    for (int g = 0; g < o->groups; ++g) {
        int k = count_at(o, o->row, g);
        for (int j = 0; j < k; ++j) {
            const double* q = vec(o, g, j);
            double p = 0;
            for (int c = 0; c < o->nonzero_count; ++c) {
                int i = o->nonzero[c];
                if (q[i] != 0) {
                    p += row[i] * q[i];
                }
            }
            // Rounding noise becomes an exact zero, which lets the incorporation skip that basis
            // vector altogether.
            if (p != 0 && std::fabs(p) < t) {
                p = 0;
            }
            o->proj[g * o->max_rows + j] = p;
        }
    }
    return o;
}

// Shortcut for a row with a single 1. Its product with a basis vector is just that vector's entry
// at index, so no sums are needed. An index outside 0..n-1 leaves the earlier candidate in place.
void so_set_unit_candidate(so_object* o, int index, double value) {
    if (index < 0 || index >= o->n) {
        return;
    }
    vectorn_copy(o->n, nullptr, o->candidate);
    o->candidate[index] = 1.0;
    if (o->has_values) {
        o->candidate_value = value;
    }
    o->nonzero[0] = index;
    o->nonzero_count = 1;
    o->candidate_norm = 1.0;
    for (int g = 0; g < o->groups; ++g) {
        int k = count_at(o, o->row, g);
        for (int j = 0; j < k; ++j) {
            double p = vec(o, g, j)[index];
            o->proj[g * o->max_rows + j] = p != 0 && std::fabs(p) < o->zero_tol ? 0.0 : p;
        }
    }
}

// Squared distance of the candidate from the span of a group, by Pythagoras: for the row (3, 4)
// against a basis holding (1, 0) it is 25 - 9 = 16. Rounding can take it slightly below zero. A
// group out of range counts as empty and gives the full squared norm.
double so_residual_sq(const so_object* o, int group) {
    double r = o->candidate_norm * o->candidate_norm;
    if (group < 0 || group >= o->groups) {
        return r;
    }
    int k = count_at(o, o->row, group);
    for (int j = 0; j < k; ++j) {
        double p = o->proj[group * o->max_rows + j];
        r -= p * p;
    }
    return r;
}

double so_candidate_norm_sq(const so_object* o) { return o->candidate_norm * o->candidate_norm; }

// Finds the first basis vector at which the running residual falls strictly below limit. With the
// row (3, 4), a basis of (1, 0) and limit 20, 25 is too large but 16 passes, so the answer is
// index 0. Index -1 means the norm was below limit before any projection. When nothing passes, 0
// is returned and *out is not written.
int so_find_residual_drop(const so_object* o, int group, double limit, int* out) {
    double r = o->candidate_norm * o->candidate_norm;
    if (limit > r) {
        *out = -1;
        return 1;
    }
    int k = group >= 0 && group < o->groups ? count_at(o, o->row, group) : 0;
    for (int j = 0; j < k; ++j) {
        double p = o->proj[group * o->max_rows + j];
        r -= p * p;
        if (limit > r) {
            *out = j;
            return 1;
        }
    }
    return 0;
}

// Pushes the candidate as a new row and adds its orthogonal remainder to each group it joins.
// Answers the size of group 0, or -1 with the stack unchanged when there is no room. Dependence is
// not tested here: a caller should check so_residual_sq first, or a zero or noise vector takes up
// a slot.
int so_incorporate_candidate_row(so_object* o, int skip) {
    int n = o->n, G = o->groups;
    double saved = o->candidate_value, c = o->candidate_norm;
    if (o->max_rows < 1) {
        dbg_err_info("so_incorporate_candidate_row()", "preventing memory override");
        return -1;
    }
    int row;
    if (o->row == -1) {
        row = 0;
        o->level[0] = -1;
        for (int g = 0; g < G; ++g) {
            o->counts[g] = 0;
        }
    } else {
        if (o->row >= o->max_rows - 1) {
            dbg_err_info("so_incorporate_candidate_row()", "preventing memory override");
            return -1;
        }
        row = o->row + 1;
        // Each row carries its own copy of the level and the counts, which is why popping can
        // restore the earlier state by moving the index alone.
        o->level[row] = o->level[row - 1];
        for (int g = 0; g < G; ++g) {
            o->counts[row * G + g] = o->counts[(row - 1) * G + g];
        }
    }
    o->row = row;
    // The row stays out of the last skip groups: with 3 groups, skip 1 joins groups 0 and 1, and
    // skip 3 joins none.
    int joining = skip <= 0 ? G : (skip >= G ? 0 : G - skip);
    int* counts = o->counts + row * G;
    // A group already holding max_rows vectors has no free slot.
    for (int g = 0; g < joining; ++g) {
        if (counts[g] >= o->max_rows) {
            dbg_err_crash("so_incorporate_candidate_row()", "too many rows");
            joining = g;
            break;
        }
    }
    for (int g = 0; g < joining; ++g) {
        vectorn_copy(n, o->candidate, vec(o, g, counts[g]));
    }
    for (int g = 0; g < joining; ++g) {
        int k = counts[g];
        double* l = vec(o, g, k);
        // Right-hand values are kept for group 0 alone, so the other groups skip that arithmetic.
        bool values = g == 0 && o->has_values;
        // level is the largest skip among the earlier rows. With 3 groups and level 1, group 1
        // passes (1 < 2) and copies from group 0, while group 2 fails (1 < 1) and is computed on
        // its own.
        if (g > 0 && o->level[row] < G - g) {
            // Every earlier row joined this group too: the same vector.
            vectorn_copy(n, vec(o, g - 1, counts[g - 1] - 1), l);
        } else {
            double cv = saved;
            for (int j = 0; j < k; ++j) {
                double p = o->proj[g * o->max_rows + j];
                if (p != 0) {
                    vectorn_lincomb(n, 1.0, l, -p, vec(o, g, j), l);
                    // The value undergoes the same steps as the vector, so the equation stays
                    // true. Row (3, 4) with value 10 after (1, 0) with value 2 leaves (0, 4) with
                    // 10 - 3 * 2 = 4, stored as (0, 1) with value 1.
                    if (values) {
                        cv -= p * o->values[j];
                    }
                }
            }
            double v = trim_and_normalize(n, l, o->zero_tol);
            // A reorth_tol below 1 turns the second pass off. At 10, a candidate of length 5 gets
            // one when less than 0.5 of it remains.
            if (o->reorth_tol >= 1 && v * o->reorth_tol < c) {
                // Cancellation: a second pass with fresh products. The value
                // follows the vector: the first pass's value scaled by v,
                // less the second pass's parts.
                cv = cv / (v > 0 ? v : 1.0);
                for (int j = 0; j < k; ++j) {
                    double d = vectorn_dot(n, l, vec(o, g, j));
                    if (d != 0) {
                        vectorn_lincomb(n, 1.0, l, -d, vec(o, g, j), l);
                        if (values) {
                            cv -= d * o->values[j];
                        }
                    }
                }
                double v2 = trim_and_normalize(n, l, n >= 1 ? 1e-9 / std::sqrt(double(n)) : 0);
                v = v2;
            }
            if (values) {
                o->values[k] = cv / (v > 0 ? v : 1.0);
            }
        }
        // Raised before the next group is handled, because the copy above finds its source at
        // counts[g - 1] - 1.
        counts[g] += 1;
        if (is_run_mode(RUN_MODE_MATH_CHECKS)) {
            so_check_orthonormal(o);
        }
    }
    // Keeps the largest skip of all rows up to this one, for the sharing test of later rows.
    if (skip > o->level[row]) {
        o->level[row] = skip;
    }
    o->candidate_value = saved;
    return counts[0];
}

// ===========================================================================
// 4. The basis and the row stack
// ===========================================================================

int so_get_basis(const so_object* o, double* vectors, double* values) {
    // Copies out group 0, which lies at the start of basis. Either output may be null, so passing
    // both as null just asks for the count.
    int k = count_at(o, o->row, 0);
    if (vectors) {
        vectorn_copy(k * o->n, o->basis, vectors);
    }
    if (values && o->has_values) {
        vectorn_copy(k, o->values, values);
    }
    return k;
}

// Steps back one row without erasing it, so so_push_row can bring it back until a new row
// overwrites it. Answers the index before the move, which so_set_row accepts to return there.
int so_pop_row(so_object* o) {
    int prev = o->row;
    if (o->row >= 0) {
        --o->row;
    }
    return prev;
}

// Restores a popped row; it computes nothing, so that row must have been incorporated earlier. At
// the last row the index stays as it is.
int so_push_row(so_object* o) {
    int prev = o->row;
    if (o->row < o->max_rows - 1) {
        ++o->row;
    }
    return prev;
}

// Jumps to a row, with -1 for the empty stack; an index out of range changes nothing.
int so_set_row(so_object* o, int row) {
    int prev = o->row;
    if (row >= -1 && row <= o->max_rows - 1) {
        o->row = row;
    }
    return prev;
}

// ===========================================================================
// 5. Norms and checks
// ===========================================================================

double so_vector_norm(int n, const double* v) { return std::sqrt(so_sum_squares(n, v)); }

// No scaling guards the squares, so an entry beyond about 1e154 overflows to infinity.
double so_sum_squares(int n, const double* v) {
    double s = 0;
    for (int i = 0; i < n; ++i) {
        if (v[i] != 0) {
            s += v[i] * v[i];
        }
    }
    return s;
}

int so_check_orthonormal(const so_object* o) {
    for (int g = 0; g < o->groups; ++g) {
        int k = count_at(o, o->row, g);
        if (k > 0) {
            // The vectors of a group lie back to back, so they pass as one k by n matrix.
            rows_check_orthonormal(k, o->n, vec(o, g, 0));
        }
    }
    return 0;
}

// ===========================================================================
// 6. Orthogonalisation, minimum-norm solutions and projections
// ===========================================================================

int so_orthogonalize_rows(int m, int n, const double* rows, const double* values,
                          int* first_rejected, so_object* o) {
    // Builds the basis in three passes with falling thresholds, so well-separated rows enter first
    // and nearly dependent ones are judged against a better basis. The basis order can therefore
    // differ from the row order. The object must have been built for rows of length n.
    so_reset(o);
    if (first_rejected) {
        *first_rejected = 0;
    }
    ctmath::Scratch<char, 64> deferred(m, 0);
    ctmath::Scratch<double, 64> weight(m, 0.0);
    if (!deferred.get() || !weight.get()) {
        return 0;
    }
    int rank = 0, rejected = -1;
    // Once n vectors are in, they span the whole space and no further row can add anything.
    auto full = [&] { return count_at(o, o->row, 0) >= n; };
    auto candidate = [&](int i) {
        so_set_candidate(o, rows + static_cast<long>(i) * n, values ? values[i] : 0.0);
        return so_residual_sq(o, 0);
    };
    for (int i = 0; i < m && !full(); ++i) {
        double d = candidate(i);
        weight.get()[i] = so_sum_squares(n, rows + static_cast<long>(i) * n);
        // d is a squared length, so 0.04 asks for a remainder above 0.2 of the row's length, and
        // 0.01 for one above 0.1 outright. A short row waits for a later pass even if it is
        // independent.
        if (weight.get()[i] * 0.04 < d && d > 0.01) {
            int r = so_incorporate_candidate_row(o, 0);
            rank = r >= 0 ? r : rank;
        } else {
            deferred.get()[i] = 1;
        }
    }
    for (int i = 0; i < m && !full(); ++i) {
        if (!deferred.get()[i]) {
            continue;
        }
        // Computed afresh, because the basis has grown since the row was put off.
        double d = candidate(i);
        // Now 0.05 of the row's length is enough: a unit row with d = 0.03 fails the first pass
        // and enters here.
        if (weight.get()[i] * 0.0025 < d && d > 1e-6) {
            int r = so_incorporate_candidate_row(o, 0);
            rank = r >= 0 ? r : rank;
            deferred.get()[i] = 0;
        }
    }
    for (int i = 0; i < m && !full(); ++i) {
        if (!deferred.get()[i]) {
            continue;
        }
        double d = candidate(i);
        // The last pass takes nearly everything, down to about 3e-6 of the row's length; what
        // fails here is treated as dependent.
        if (weight.get()[i] * 1e-11 < d && d > n * 1e-18) {
            int r = so_incorporate_candidate_row(o, 0);
            rank = r >= 0 ? r : rank;
        } else if (rejected < 0) {
            rejected = i;
        }
    }
    rank = count_at(o, o->row, 0);
    // The index is reported counting from 1, so that 0 can mean none. Rows (1,0,0), (2,0,0),
    // (0,1,0) give rank 2 and report 2.
    if (rank < m && rank < n && first_rejected) {
        *first_rejected = rejected >= 0 ? rejected + 1 : 0;
    }
    return rank;
}

// Sums each basis vector times its value. The result lies in the span of the rows, which makes it
// the shortest solution: for (3, 4) with value 10 the basis is (0.6, 0.8) with value 2, giving
// (1.2, 1.6). Without values x is zero.
int so_min_norm_solution(const so_object* o, double* x) {
    int n = o->n, k = count_at(o, o->row, 0);
    vectorn_copy(n, nullptr, x);
    if (!o->has_values) {
        return 0;
    }
    for (int j = 0; j < k; ++j) {
        double v = o->values[j];
        if (v == 0) {
            continue;
        }
        const double* q = vec(o, 0, j);
        for (int i = 0; i < n; ++i) {
            if (q[i] != 0) {
                x[i] += v * q[i];
            }
        }
    }
    return 0;
}

int so_project(const so_object* o, const double* v, double* out) {
    int n = o->n, k = count_at(o, o->row, 0);
    // A full basis spans the space, so the projection is v itself and rounding is avoided.
    if (k == n) {
        if (out != v) {
            vectorn_copy(n, v, out);
        }
        return k;
    }
    // The sum is built aside because v is read for every basis vector, which lets out be the same
    // array as v. If the buffer cannot be had, out is not written.
    ctmath::Scratch<double, 64> acc(n, 0.0);
    if (!acc.get()) {
        return k;
    }
    for (int j = 0; j < k; ++j) {
        const double* q = vec(o, 0, j);
        double d = 0;
        for (int i = 0; i < n; ++i) {
            if (v[i] != 0 && q[i] != 0) {
                d += v[i] * q[i];
            }
        }
        if (d == 0) {
            continue;
        }
        for (int i = 0; i < n; ++i) {
            if (q[i] != 0) {
                acc.get()[i] += d * q[i];
            }
        }
    }
    vectorn_copy(n, acc.get(), out);
    return k;
}

int so_project_on_columns(int m, int n, so_object* o, const double* a, double* scratch,
                          const double* v, double* out) {
    // Projects v onto the column space of the m by n matrix a. The columns become rows of scratch,
    // which needs room for n * m doubles, and o must be built for vectors of length m.
    matrix_transpose(m, n, a, scratch);
    so_reset(o);
    int rank = so_orthogonalize_rows(n, m, scratch, nullptr, nullptr, o);
    so_project(o, v, out);
    return rank;
}

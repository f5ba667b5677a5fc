#pragma once
// Area math: row-wise least-squares solver object: builds an orthonormal basis of the
// rows of a linear system one row at a time (Gram-Schmidt with an optional
// second pass), carrying the transformed right-hand side along, in up to
// 1000 nested groups (a row joins the first groups and may skip trailing
// ones). Used to test Jacobian rows for independence, to keep the
// independent ones, and to give the minimum-norm solution of the kept rows
// or projections onto row and column spaces.
//
// Group g's vector j is basis[(g max_rows + j) n ..]; counts[r G + g] is the
// number of group g's vectors after row r. Moving `row` back undoes
// incorporations without touching the vectors.

struct so_object {
    int row;  // last incorporated row; -1 none
    int n;
    int max_rows;  // min(requested, n)
    int has_values;
    int groups;
    int* level;  // per row: the largest skip so far (-1 before the first)
    double* basis;
    int* counts;
    double* values;  // group 0's transformed right-hand sides (with has_values)
    double* candidate;
    double candidate_value;
    int* nonzero;
    int nonzero_count;
    double* proj;  // g max_rows + j
    double candidate_norm;
    double zero_tol;
    double reorth_tol;
};

// Null (after the report "unreasonable number of groups") for fewer than one
// group; above 1000 groups the report is made and construction goes on.
so_object* so_construct(int n, int max_rows, int has_values, int groups, double reorth_tol);
void so_destroy(so_object** object);
so_object* so_reset(so_object* o);
so_object* so_set_candidate(so_object* o, const double* row, double value);
void so_set_unit_candidate(so_object* o, int index, double value);
double so_residual_sq(const so_object* o, int group);
double so_candidate_norm_sq(const so_object* o);
int so_find_residual_drop(const so_object* o, int group, double limit, int* out);
int so_incorporate_candidate_row(so_object* o, int skip);
int so_get_basis(const so_object* o, double* vectors, double* values);
int so_pop_row(so_object* o);
int so_push_row(so_object* o);
int so_set_row(so_object* o, int row);
double so_vector_norm(int n, const double* v);
double so_sum_squares(int n, const double* v);
int so_check_orthonormal(const so_object* o);
// rows: m by n, row-major. first_rejected may be null.
int so_orthogonalize_rows(int m, int n, const double* rows, const double* values,
                          int* first_rejected, so_object* o);
int so_min_norm_solution(const so_object* o, double* x);
int so_project(const so_object* o, const double* v, double* out);
// The object must take rows of length m without values; scratch n by m.
int so_project_on_columns(int m, int n, so_object* o, const double* a, double* scratch,
                          const double* v, double* out);

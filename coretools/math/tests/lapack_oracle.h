#pragma once
// Reference LAPACK through its Fortran symbols, with row-major helpers.

#include <vector>

extern "C" {
void dgesv_(const int* n, const int* nrhs, double* a, const int* lda, int* ipiv, double* b,
            const int* ldb, int* info);
void dsyev_(const char* jobz, const char* uplo, const int* n, double* a, const int* lda, double* w,
            double* work, const int* lwork, int* info);
void dpotrf_(const char* uplo, const int* n, double* a, const int* lda, int* info);
void dpotrs_(const char* uplo, const int* n, const int* nrhs, const double* a, const int* lda,
             double* b, const int* ldb, int* info);
void dgelsd_(const int* m, const int* n, const int* nrhs, double* a, const int* lda, double* b,
             const int* ldb, double* s, const double* rcond, int* rank, double* work,
             const int* lwork, int* iwork, int* info);
void dgesvd_(const char* jobu, const char* jobvt, const int* m, const int* n, double* a,
             const int* lda, double* s, double* u, const int* ldu, double* vt, const int* ldvt,
             double* work, const int* lwork, int* info);
}

namespace oracle {

// Column-major copy of a row-major m by n matrix.
inline std::vector<double> column_major(int m, int n, const double* a) {
    std::vector<double> c(static_cast<size_t>(m) * n);
    for (int i = 0; i < m; ++i) {
        for (int j = 0; j < n; ++j) {
            c[static_cast<size_t>(j) * m + i] = a[i * n + j];
        }
    }
    return c;
}

// x with A x = b (A row-major n by n); info from dgesv.
inline int gesv(int n, const double* A, const double* b, std::vector<double>& x) {
    std::vector<double> a = column_major(n, n, A);
    std::vector<int> ipiv(n);
    x.assign(b, b + n);
    int nrhs = 1, info = 0;
    dgesv_(&n, &nrhs, a.data(), &n, ipiv.data(), x.data(), &n, &info);
    return info;
}

// The numerical rank of a row-major m by n matrix from its singular values.
inline int rank(int m, int n, const double* A, double tol) {
    std::vector<double> a = column_major(m, n, A);
    int k = m < n ? m : n;
    std::vector<double> s(k);
    double u = 0, vt = 0, query = 0;
    int lwork = -1, info = 0, one = 1;
    dgesvd_("N", "N", &m, &n, a.data(), &m, s.data(), &u, &one, &vt, &one, &query, &lwork, &info);
    lwork = static_cast<int>(query);
    std::vector<double> work(lwork);
    dgesvd_("N", "N", &m, &n, a.data(), &m, s.data(), &u, &one, &vt, &one, work.data(), &lwork,
            &info);
    int r = 0;
    for (double v : s) {
        r += v > tol ? 1 : 0;
    }
    return r;
}

// The singular values of a row-major m by n matrix, descending.
inline std::vector<double> singular_values(int m, int n, const double* A) {
    std::vector<double> a = column_major(m, n, A);
    int k = m < n ? m : n;
    std::vector<double> s(k);
    double u = 0, vt = 0, query = 0;
    int lwork = -1, info = 0, one = 1;
    dgesvd_("N", "N", &m, &n, a.data(), &m, s.data(), &u, &one, &vt, &one, &query, &lwork, &info);
    lwork = static_cast<int>(query);
    std::vector<double> work(lwork);
    dgesvd_("N", "N", &m, &n, a.data(), &m, s.data(), &u, &one, &vt, &one, work.data(), &lwork,
            &info);
    return s;
}

// The minimum-norm least-squares solution of A x = b (A row-major m by n)
// with singular values below rcond times the largest dropped.
inline std::vector<double> min_norm(int m, int n, const double* A, const double* b,
                                    double rcond = 1e-9) {
    std::vector<double> a = column_major(m, n, A);
    int ldb = m > n ? m : n, nrhs = 1, rank = 0, info = 0, lwork = -1;
    std::vector<double> x(ldb, 0.0), s(m < n ? m : n);
    for (int i = 0; i < m; ++i) {
        x[i] = b[i];
    }
    double query = 0;
    int iquery = 0;
    dgelsd_(&m, &n, &nrhs, a.data(), &m, x.data(), &ldb, s.data(), &rcond, &rank, &query, &lwork,
            &iquery, &info);
    lwork = static_cast<int>(query);
    std::vector<double> work(lwork);
    std::vector<int> iwork(iquery > 1 ? iquery : 1);
    dgelsd_(&m, &n, &nrhs, a.data(), &m, x.data(), &ldb, s.data(), &rcond, &rank, work.data(),
            &lwork, iwork.data(), &info);
    x.resize(n);
    return x;
}

}  // namespace oracle

// The failures that services and models raise; screens catch them at the edge and choose the toast.
#pragma once

#include <stdexcept>

class AppError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// No connection, time limit exceeded, a status outside 200-299, cancelled.
class NetworkError : public AppError {
public:
    using AppError::AppError;
};

// An answer or a stored value that is not of the expected shape.
class DecodeError : public AppError {
public:
    using AppError::AppError;
};

// A key, cipher text or padding that does not decrypt.
class CryptoError : public AppError {
public:
    using AppError::AppError;
};

// The service answered and said no. what() is its "msg" as UTF-8, empty when it gave none: the screen shows it, or
// its own text when it is empty.
class ServiceRefusal : public AppError {
public:
    using AppError::AppError;
};

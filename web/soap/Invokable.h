// Base types of interfaces that the SOAP runtime can call and of the classes that implement them.
#pragma once

// Every invokable interface derives from IInvokable; the runtime holds an instance through it.
class IInvokable {
public:
  virtual ~IInvokable() = default;
};

// A convenient base for implementing classes; the runtime creates one instance for each call and
// frees it when the call has been answered.
class TInvokableClass {
public:
  virtual ~TInvokableClass() = default;
};

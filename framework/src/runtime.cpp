#include <framework/runtime.h>

#include <cstring>
#include <vector>

namespace {
std::vector<CRuntimeClass*>& Registry() {
    static std::vector<CRuntimeClass*> classes;
    return classes;
}
}  // namespace

CRuntimeClass CObject::classCObject = {"CObject", nullptr, nullptr};
static CRuntimeClass::Registrar _zel_register_CObject(&CObject::classCObject);

CRuntimeClass::Registrar::Registrar(CRuntimeClass* c) { Registry().push_back(c); }

CObject* CRuntimeClass::CreateObject() const { return m_pfnCreateObject ? m_pfnCreateObject() : nullptr; }

bool CRuntimeClass::IsDerivedFrom(const CRuntimeClass* pBase) const {
    for (const CRuntimeClass* c = this; c; c = c->m_pBaseClass)
        if (c == pBase) return true;
    return false;
}

CRuntimeClass* CRuntimeClass::FromName(const char* lpszClassName) {
    if (!lpszClassName) return nullptr;
    for (CRuntimeClass* c : Registry())
        if (std::strcmp(c->m_lpszClassName, lpszClassName) == 0) return c;
    return nullptr;
}

CRuntimeClass* CObject::GetRuntimeClass() const { return &classCObject; }

bool CObject::IsKindOf(const CRuntimeClass* pClass) const {
    return pClass && GetRuntimeClass()->IsDerivedFrom(pClass);
}

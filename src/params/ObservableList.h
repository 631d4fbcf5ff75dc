// Lists that tell their subscribers about changes: the event list and the template list.
// Changing the list does not notify by itself; whoever changes it calls Change() or
// brackets the change with BeginUpdate/EndUpdate.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

namespace selvaro {

// A callback bound to an object: the owner pointer plus a plain function taking it.
// Two callbacks are equal when both the code and the object are.
template <class... Args>
struct TBoundCallback {
    void* Owner = nullptr;
    void (*Code)(void* Owner, Args... args) = nullptr;

    void operator()(Args... args) const { Code(Owner, args...); }
    bool operator==(const TBoundCallback& o) const { return Owner == o.Owner && Code == o.Code; }

    // Binds a member function: Bind<&TForm::ListChanged>(form).
    template <auto Method, class C>
    static TBoundCallback Bind(C* Object) {
        return {Object, [](void* o, Args... args) { (static_cast<C*>(o)->*Method)(args...); }};
    }
};

template <class T>
class TObservableList {
public:
    using TListUpdate = TBoundCallback<TObservableList&>;
    // (Sender, item, index)
    using TItemUpdate = TBoundCallback<TObservableList&, T&, int>;

    virtual ~TObservableList() = default;

    // The list itself.
    int Count() const { return static_cast<int>(FItems.size()); }
    T& operator[](int Index) { return FItems.at(static_cast<size_t>(Index)); }
    const T& operator[](int Index) const { return FItems.at(static_cast<size_t>(Index)); }
    int Add(T Item) {
        FItems.push_back(std::move(Item));
        return Count() - 1;
    }
    void Insert(int Index, T Item) { FItems.insert(FItems.begin() + Index, std::move(Item)); }
    virtual void Delete(int Index) { FItems.erase(FItems.begin() + CheckIndex(Index)); }
    virtual void Clear() { FItems.clear(); }
    void Exchange(int A, int B) { std::swap(FItems.at(static_cast<size_t>(A)), FItems.at(static_cast<size_t>(B))); }
    void Move(int From, int To) {
        T item = std::move(FItems.at(static_cast<size_t>(From)));
        FItems.erase(FItems.begin() + From);
        FItems.insert(FItems.begin() + CheckIndex(To, /*allowEnd*/ true), std::move(item));
    }
    auto begin() { return FItems.begin(); }
    auto end() { return FItems.end(); }
    auto begin() const { return FItems.begin(); }
    auto end() const { return FItems.end(); }

    // Subscriptions.
    void SubscribeOnUpdateList(TListUpdate Cb) { FUpdateListLinks.push_back(Cb); }
    bool UnsubscribeList(TListUpdate Cb) { return RemoveFirst(FUpdateListLinks, Cb); }
    bool UnsubscribeListByOwner(const void* AOwner) { return RemoveOwner(FUpdateListLinks, AOwner); }
    void SubscribeOnUpdateItem(TItemUpdate Cb) { FUpdateItemLinks.push_back(Cb); }
    bool UnsubscribeItem(TItemUpdate Cb) { return RemoveFirst(FUpdateItemLinks, Cb); }
    bool UnsubscribeItemByOwner(const void* AOwner) { return RemoveOwner(FUpdateItemLinks, AOwner); }

    // Notifications.
    void BeginUpdate() { ++FUpdateCount; }
    void EndUpdate() {
        if (FUpdateCount < 1) return;
        if (FUpdateCount-- == 1) Change();
    }
    virtual void Change() {
        // A copy: a subscriber may unsubscribe while being called.
        const auto links = FUpdateListLinks;
        for (const auto& cb : links) cb(*this);
    }
    void UpdateItem(int Index) {
        const auto links = FUpdateItemLinks;
        for (const auto& cb : links) cb(*this, (*this)[Index], Index);
    }
    // Finds the item (by equality) and notifies with its index; nothing when absent.
    template <class U>
    void UpdateItemOf(const U& Item) {
        const int index = IndexOf(Item);
        if (index >= 0) UpdateItem(index);
    }
    template <class U>
    int IndexOf(const U& Item) const {
        for (size_t i = 0; i < FItems.size(); ++i)
            if (Same(FItems[i], Item)) return static_cast<int>(i);
        return -1;
    }

protected:
    std::vector<T> FItems;

private:
    template <class A, class B>
    static bool Same(const A& a, const B& b) {
        if constexpr (requires { a.get() == b; }) return a.get() == b;
        else return a == b;
    }
    size_t CheckIndex(int Index, bool allowEnd = false) const {
        if (Index < 0 || static_cast<size_t>(Index) > FItems.size() ||
            (!allowEnd && static_cast<size_t>(Index) == FItems.size()))
            throw std::out_of_range("List index out of bounds");
        return static_cast<size_t>(Index);
    }
    template <class Cb>
    static bool RemoveFirst(std::vector<Cb>& v, const Cb& cb) {
        auto it = std::find(v.begin(), v.end(), cb);
        if (it == v.end()) return false;
        v.erase(it);
        return true;
    }
    template <class Cb>
    static bool RemoveOwner(std::vector<Cb>& v, const void* owner) {
        bool any = false;
        for (size_t i = v.size(); i-- > 0;)
            if (v[i].Owner == owner) {
                v.erase(v.begin() + static_cast<std::ptrdiff_t>(i));
                any = true;
            }
        return any;
    }

    std::vector<TListUpdate> FUpdateListLinks;
    std::vector<TItemUpdate> FUpdateItemLinks;
    int FUpdateCount = 0;
};

// An observable list that owns its items: an item removed from the list is freed.
// Use Extract to take an item out without freeing it.
template <class T>
class TObservableObjectList : public TObservableList<std::unique_ptr<T>> {
public:
    using Base = TObservableList<std::unique_ptr<T>>;
    bool Owned() const { return true; }
    T* Item(int Index) const { return (*this)[Index].get(); }
    std::unique_ptr<T> Extract(int Index) {
        std::unique_ptr<T> item = std::move(this->FItems.at(static_cast<size_t>(Index)));
        this->FItems.erase(this->FItems.begin() + Index);
        return item;
    }
};

} // namespace selvaro

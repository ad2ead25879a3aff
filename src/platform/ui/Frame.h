// Shows one page at a time and moves between pages: every Navigate builds a new page, runs the
// leaving page's hooks (NavigatingFrom, then NavigatedFrom once the new page exists) and the new
// page's NavigatedTo, and lets the left page go once its leaving steps are done. UI thread only;
// the window owns it.
#pragma once

#include <QString>
#include <QVariant>
#include <QWidget>
#include <exception>
#include <functional>
#include <vector>

class QVBoxLayout;

namespace pivora::platform {

class Page;

struct PageType {
    QString FullName;
    std::function<Page*()> create;
};

// The type of a page class T (a Q_OBJECT with a default constructor).
template <typename T> PageType pageTypeOf() {
    return PageType{QString::fromLatin1(T::staticMetaObject.className()), [] {
                        return new T();
                    }};
}

struct NavigationEventArgs {
    QVariant Parameter;
    QString SourcePageType;
};

struct NavigatingCancelEventArgs {
    QString SourcePageType;
    bool Cancel = false;
};

struct NavigationFailedEventArgs {
    QString SourcePageType;
    std::exception_ptr Exception;
};

class Frame : public QWidget {
    Q_OBJECT
public:
    using NavigationFailedHandler =
        std::function<void(Frame* sender, const NavigationFailedEventArgs& e)>;

    explicit Frame(QWidget* parent = nullptr);
    ~Frame() override;

    // False when the leaving page cancelled or the new page could not be built; in the latter
    // case NavigationFailed runs first, and what its handlers throw leaves Navigate.
    bool Navigate(const PageType& pageType, const QVariant& parameter = {});

    Page* Content() const { return content_; }
    // Pages built by this frame so far.
    int navigations() const { return navigations_; }

    void addNavigationFailed(NavigationFailedHandler handler) {
        navigationFailed_.push_back(std::move(handler));
    }

private:
    QVBoxLayout* layout_;
    Page* content_ = nullptr;
    int navigations_ = 0;
    std::vector<NavigationFailedHandler> navigationFailed_;
};

} // namespace pivora::platform

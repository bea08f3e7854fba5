self.onmessage = (e) => self.postMessage({ echo: e.data, hasBridge: typeof self.__QUILLO__ !== 'undefined' });
